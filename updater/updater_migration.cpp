// The System-Migration copy: the patch's further files, the boot images
// among them, with their checksum lines in the recover-patch folder of the
// system partition, where the recover-patch check verifies them later.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>

#include <string>

#include "base/atomic_replace.h"
#include "base/base.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/updater_analyze.h"
#include "updater/updater_boot.h"
#include "updater/updater_checksum_lines.h"
#include "updater/updater_run_state.h"
#include "updater/updater_stage.h"

namespace {

using ovri::stage::FileReplace;
using ovri::stage::FreeBytes;
using ovri::stage::SaturatedAdd;
using ovri::stage::SaturatedMul;

constexpr char kList[] = OVRICKSUM_LIST_NAME;
// The backup's name rows: 2048 bytes, so at most 32 names.
constexpr int kBackupRows = 2048 / OVRI_PATCH_FILE_ROW;

// The patch's files against the system partition's free room. Only a
// failed statfs stops the backup; the verdict is for the log.
bool RoomEstimate(const char (*names)[OVRI_PATCH_FILE_ROW], int count)
{
    struct statfs fs;
    if (statfs(UPDT_TMP_ROOT, &fs) != 0) {
        LOGE("failed to statfs %s", UPDT_TMP_ROOT);
        LOGE("not enough space for backup ovri image.");
        return false;
    }
    uint64_t need = 0;
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(names[i], &st) != 0) {
            LOGE("can't stat file %s", names[i]);
            return true;
        }
        need = SaturatedAdd(need, SaturatedMul(static_cast<uint64_t>(st.st_blocks), 512));
    }
    if (need > FreeBytes(fs)) {
        LOGE("not enough space.");
    }
    return true;
}

// Copies each listed file into the folder and collects its checksum lines,
// which become the folder's own list; messages name the folder as
// shownFolder, the place it is made for. The lines stay in memory: nothing of
// them passes through a shared temporary file.
bool CopyFilesWithChecksums(const char (*names)[OVRI_PATCH_FILE_ROW], int count, const char *folder,
                            const char *shownFolder)
{
    std::string lines;
    for (int i = 0; i < count; ++i) {
        const char *name = names[i];
        if (OLIBCProcExecl(OVRI_TOOL_CP, OLIBC_FORK_TOOL_IN_CWD, "-f", "--", name, folder, nullptr) != 0) {
            LOGE("fail to backup image files. file(%s), to path(%s)", name, shownFolder);
            return false;
        }
        int code = UPDTChecksumLinesSelect(kList, name, &lines);
        if (code != 0) {
            LOGE("failed to get checksum, file(%s), Error[%d]", name, code);
            return false;
        }
    }
    char target[1024];
    int n = snprintf(target, sizeof(target), "%s/%s", folder, kList);
    // Without a listed file there is no line, and a list without lines would
    // vouch for nothing.
    if (count == 0 || n < 0 || static_cast<size_t>(n) >= sizeof(target) || FileReplace(target, lines) != 0) {
        LOGE("failed to update recover patch checksum");
        return false;
    }
    return true;
}

// Puts the complete new recover patch in the place of the old one by
// renames; *old is then where the old one is. 0, or -1 with the old one
// still under the name.
int FolderSwap(const char *fresh, const char *folder, std::string *old)
{
    *old = fresh;
    if (renameat2(AT_FDCWD, fresh, AT_FDCWD, folder, RENAME_EXCHANGE) == 0) {
        return 0;
    }
    if (errno == ENOENT) {
        return rename(fresh, folder);
    }
    if (errno != EINVAL) {
        return -1;
    }
    // A file system without the exchange: the old one steps aside under a
    // name of its own just before the new one takes its place. A run that
    // dies between the two finds the name empty and puts the newest whole
    // one back; each rename is on the disk before the next.
    char aside[1040];
    snprintf(aside, sizeof(aside), "%s.XXXXXX", folder);
    if (!mkdtemp(aside)) {
        return -1;
    }
    if (rename(folder, aside) != 0) {
        const bool fNoOld = errno == ENOENT;
        rmdir(aside);
        return fNoOld ? rename(fresh, folder) : -1;
    }
    ovri::file::SyncParentDir(folder);
    if (rename(fresh, folder) != 0) {
        rename(aside, folder);
        ovri::file::SyncParentDir(folder);
        return -1;
    }
    *old = aside;
    return 0;
}

}  // namespace

int UPDTSystemMigrationBackup(void)
{
    char names[kBackupRows][OVRI_PATCH_FILE_ROW] = {};
    int count = 0;
    // Unmounted on every way out, as the failure of the listing does too.
    ovri::ScopeExit unmount([] { UPDTUnmount(UPDT_TMP_ROOT); });
    if (OVRISystemPatchFileGet(".", names, sizeof(names), &count) < 0) {
        LOGE("fail to get system patch file names");
        return -1;
    }
    char devPath[32] = {};
    OVRIDiskSysDevicePathGet(devPath, sizeof(devPath));
    if (UPDTMountRootPartition(devPath) != 0) {
        LOGE("fail to mount root partition at %s", UPDT_TMP_ROOT);
        return -1;
    }
    if (!RoomEstimate(names, count)) {
        return -1;
    }
    char folder[1024];
    snprintf(folder, sizeof(folder), "%s%s", UPDT_TMP_ROOT, UPDT_RECOVER_PATCH_DIR);
    char parent[1024];
    snprintf(parent, sizeof(parent), "%s", folder);
    *strrchr(parent, '/') = '\0';
    // The new recover patch is made whole beside the old one, which stays
    // valid until the new one takes its name: a kill or a power cut at any
    // moment leaves one of them there.
    char fresh[1040];
    snprintf(fresh, sizeof(fresh), "%s.XXXXXX", folder);
    int rc = OLIBCProcExec(OVRI_TOOL_MKDIR, "-p", "--", parent, nullptr);
    if (rc == 0) {
        ovri::recover::LeftoversTidy(folder);
    }
    if (rc != 0 || !mkdtemp(fresh) || chmod(fresh, 0755) != 0) {
        LOGE("fail to create ovri boot folder (%s). WEXITSTATUS()=%d", folder, rc < 0 ? 255 : rc);
        LOGE("fail to make ovri boot folder (%s).", folder);
        return -1;
    }
    ovri::ScopeExit dropFresh([&fresh] { ovri::recover::FolderRemove(fresh); });
    if (!CopyFilesWithChecksums(names, count, fresh, folder)) {
        LOGE("fail to back up image to %s", folder);
        return -1;
    }
    // A name the list cannot carry (a blank, a line break) gives a copy that
    // the recover-patch check refuses: the old one is kept then.
    if (OVRIBootVerifyPatch(fresh) != 0) {
        LOGE("fail to verify recover patch at %s", fresh);
        LOGE("fail to back up image to %s", folder);
        return -1;
    }
    // The copies must be on the disk before the name vouches for them.
    std::string old;
    if (!ovri::file::SyncFileSystemOf(UPDT_TMP_ROOT) || FolderSwap(fresh, folder, &old) != 0) {
        LOGE("fail to back up image to %s", folder);
        return -1;
    }
    ovri::file::SyncParentDir(folder);
    dropFresh.dismiss();
    rc = ovri::recover::FolderRemove(old.c_str());
    if (rc != 0) {
        LOGE("fail to clear ovri boot folder (%s). WEXITSTATUS()=%d", folder, rc);
    }
    LOGE("successfully backup image for System Migration in path (%s).", folder);
    return 0;
}
