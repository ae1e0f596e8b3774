// The System-Migration copy: the patch's further files, the boot images
// among them, with their checksum lines in the recover-patch folder of the
// system partition, where the recover-patch check verifies them later.
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>

#include <string>

#include "base/base.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/updater.h"
#include "updater/updater_analyze.h"
#include "updater/updater_checksum_lines.h"
#include "updater/updater_stage.h"

namespace {

using updt_stage::FileReplace;
using updt_stage::FreeBytes;
using updt_stage::SaturatedAdd;
using updt_stage::SaturatedMul;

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
// which become the folder's own list. The lines stay in memory: nothing of
// them passes through a shared temporary file.
bool CopyFilesWithChecksums(const char (*names)[OVRI_PATCH_FILE_ROW], int count, const char *folder)
{
    std::string lines;
    for (int i = 0; i < count; ++i) {
        const char *name = names[i];
        if (OLIBCProcExecl(OVRI_TOOL_CP, OLIBC_FORK_TOOL_IN_CWD, "-f", "--", name, folder, nullptr) != 0) {
            LOGE("fail to backup image files. file(%s), to path(%s)", name, folder);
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
    int rc = OLIBCProcExec(OVRI_TOOL_RM, "-rf", "--", folder, nullptr);
    if (rc != 0) {
        LOGE("fail to clear ovri boot folder (%s). WEXITSTATUS()=%d", folder, rc < 0 ? 255 : rc);
    }
    rc = OLIBCProcExec(OVRI_TOOL_MKDIR, "-p", "--", folder, nullptr);
    if (rc != 0) {
        LOGE("fail to create ovri boot folder (%s). WEXITSTATUS()=%d", folder, rc < 0 ? 255 : rc);
        LOGE("fail to make ovri boot folder (%s).", folder);
        return -1;
    }
    if (!CopyFilesWithChecksums(names, count, folder)) {
        LOGE("fail to back up image to %s", folder);
        return -1;
    }
    LOGE("successfully backup image for System Migration in path (%s).", folder);
    return 0;
}
