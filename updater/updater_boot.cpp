// Boot images of an upgrade run on the second boot partition: stock-taking,
// backup, install with the merged checksum list, verification and restore,
// and the removal of a single file from that partition.
#include "updater/updater_boot.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/atomic_replace.h"
#include "base/base.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/updater_checksum_lines.h"
#include "updater/updater_file_copy.h"
#include "updater/updater_run_state.h"
#include "updater/updater_version.h"

const PATCH_INFO gPatchInfoTemplate[UPDT_PATCH_INFO_ROWS] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.gz", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vender", 0, 0, 0, 0, 0, 0, 0},
    {"grub_cksum.ovri", "grub_cksum.ovri", 0, 0, 0, 0, 0, 0, 1},
    {"hda1.tgz", "hda1.tgz", 0, 0, 0, 0, 0, 0, 0},
    {"updater", "updater", 0, 0, 0, 0, 0, 0, 0},
    {"VERSION", "VERSION", 0, 0, 0, 0, 0, 0, 0},
    {"checksum.ovri", "checksum.ovri", 0, 0, 0, 0, 0, 0, 0},
};

namespace {

using ovri::boot::kBootMountPoint;

constexpr char kBackupDir[] = UPDT_BOOT_BACKUP_DIR;
constexpr char kList[] = OVRICKSUM_LIST_NAME;
// Inside the backup folder, so that it goes only with the folder's content.
constexpr char kInstallRecord[] = ".installing";

std::string Join(const char *dir, const char *name)
{
    return std::string(dir) + "/" + name;
}

std::string BackupDir()
{
    return Join(gVolumePath, kBackupDir);
}

// A later run believes the record of an interrupted install only in a
// folder that nobody but root may write (BackupDirTrusted), so the folder's
// mode must not depend on the umask the updater was started with.
bool BackupDirSecure(const char *szDir)
{
    ovri::UniqueFd fd(open(szDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd && fchmod(fd.get(), 0755) == 0;
}

// Root's own folder, not a link, that only root may write: group write
// counts only for root's group.
bool BackupDirTrusted()
{
    struct stat st;
    return lstat(BackupDir().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & S_IWOTH) == 0 && ((st.st_mode & S_IWGRP) == 0 || st.st_gid == 0);
}

// "cp -f -- src dst": the tool's exit status, -1 when it could not be run to
// its end.
int CopyFile(const std::string &src, const std::string &dst)
{
    return OLIBCProcExecl(OVRI_TOOL_CP, OLIBC_FORK_TOOL_IN_CWD, "-f", "--", src.c_str(), dst.c_str(), nullptr);
}

bool RowsGiven(const PATCH_INFO *rows, int count)
{
    if (count > 0 && rows == nullptr) {
        LOGE("Invaild Argument (%s)=[%d]\n", "((void *)0) != rows", 0);
        return false;
    }
    return true;
}

// Replaces the boot partition's checksum list as a whole: the old list
// stays until the new one is complete on disk. 0, or -1 with errno set.
int ListReplace(const std::string &merged)
{
    const std::string target = Join(kBootMountPoint, kList);
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        st = {};
        st.st_uid = geteuid();
        st.st_gid = getegid();
        st.st_mode = S_IFREG | 0644;
    }
    ovri::file::TempFile tmp;
    if (tmp.create(target.c_str()) != 0) {
        return -1;
    }
    if (!ovri::file::WriteAll(tmp.fd(), merged.data(), merged.size())) {
        return -1;
    }
    return tmp.commit(target.c_str(), st) == 0 ? 0 : -1;
}

// Whether the second boot partition holds one set whole: every file its
// own list names, as the list describes it. Its names alone say nothing: a
// repair or a cut may have dropped or damaged any of them.
bool PartitionSetWhole()
{
    return OVRIBootVerifyPatch(kBootMountPoint) == 0;
}

// A backup folder that a run made and that holds one set whole against the
// list backed up with it.
bool KeptBackupWhole()
{
    return BackupDirTrusted() && OVRIBootVerifyPatch(BackupDir().c_str()) == 0;
}

}  // namespace

int OVRIBootInitPatch(PATCH_INFO *rows, int count)
{
    if (!RowsGiven(rows, count)) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        PATCH_INFO &row = rows[i];
        struct stat st;
        if (access(row.file, F_OK) == 0) {
            if (stat(row.file, &st) != 0) {
                LOGE_IN(__func__, "failed to stat file %s", row.file);
                return -1;
            }
            row.fneedupdate = 1;
            row.datalen = static_cast<int64_t>(st.st_blocks) * 512;
            continue;
        }
        row.fneedupdate = 0;
        if (row.fmandatory == 1) {
            LOGE("Lake of %s for upgrade", row.file);
            return -1;
        }
        const std::string onBoot = Join(kBootMountPoint, row.file);
        if (stat(onBoot.c_str(), &st) == 0) {
            row.datalen = static_cast<int64_t>(st.st_blocks) * 512;
        } else if (errno == ENOENT) {
            row.datalen = 0;
        } else {
            LOGE("Failed to stat file %s", onBoot.c_str());
            return -1;
        }
    }
    return 0;
}

int OVRIBootBackupPatch(PATCH_INFO *rows, int count)
{
    if (!RowsGiven(rows, count)) {
        return -1;
    }
    const std::string dir = BackupDir();
    // Beside a partition that is not whole, a whole backup is the only copy
    // of a bootable set left anywhere.
    if (KeptBackupWhole() && !PartitionSetWhole()) {
        LOGE("keep %s: %s does not verify against its list", dir.c_str(), kBootMountPoint);
        return -1;
    }
    // A file left by an earlier run must not pass for a backup of this
    // partition: the restore would copy it onto a partition that never had
    // it instead of removing the new one. The folder's own entry on the
    // volume must be on the disk before the partition is written: a cut that
    // loses it takes the backups and the record of the install with it, and
    // the next run would back up a half written partition as the old set.
    if (OLIBCProcExecl(OVRI_TOOL_RM, OLIBC_FORK_TOOL_IN_CWD, "-rf", "--", dir.c_str(), nullptr) != 0 ||
        OLIBCProcExecl(OVRI_TOOL_MKDIR, OLIBC_FORK_TOOL_IN_CWD, "-p", "--", dir.c_str(), nullptr) != 0 ||
        !BackupDirSecure(dir.c_str()) || !ovri::file::SyncParentDir(dir.c_str())) {
        LOGE("fail to create %s.", kBackupDir);
        return -1;
    }
    int whole = -1;  // the partition's set: not looked at yet
    for (int i = 0; i < count; ++i) {
        const PATCH_INFO &row = rows[i];
        if (row.fneedupdate != 1) {
            continue;
        }
        const std::string src = Join(kBootMountPoint, row.part);
        // A file the partition does not have yet has no backup. One it has
        // must be kept whole: a restore would otherwise take a missing or cut
        // copy for the old file and write it back.
        struct stat st;
        const bool missing = lstat(src.c_str(), &st) != 0 && errno == ENOENT;
        if (missing && row.fmandatory != 1) {
            continue;
        }
        // A mandatory image that is gone from a partition whose set does not
        // verify leaves no whole old set to keep: the patch's whole set is
        // the way out, and a restore that finds no backup of the image
        // leaves it gone, as it was found. Failing here would fail every
        // later run the same way.
        if (missing && whole < 0) {
            whole = PartitionSetWhole() ? 1 : 0;
        }
        if (missing && whole == 0) {
            LOGE("%s does not verify against its list: no whole set to back up, %s is gone from it",
                 kBootMountPoint, row.part);
            continue;
        }
        if (UPDTFileCopyWhole(src.c_str(), Join(dir.c_str(), row.part).c_str()) != 0) {
            LOGE("fail to backup images. %s", ("cp -f " + src + " " + dir).c_str());
            return -1;
        }
    }
    return 0;
}

int OVRIBootInstallPatch(PATCH_INFO *rows, int count, int smallUpdate)
{
    if (!RowsGiven(rows, count)) {
        return -1;
    }
    // Both records must be readable before the partition is touched; their
    // contents were judged by the analysis.
    SYSTEM_VERSION_INFO sys;
    int err = 0;
    if (UPDTSystemVersionGet("/", &sys, &err) != 0) {
        LOGE("Failed to get sys (/) info");
        return err > 0 ? err : -1;
    }
    PATCH_VERSION_INFO patch;
    err = 0;
    if (UPDTPatchVersionGet(gPatchDir, &patch, &err) != 0) {
        LOGE("Failed to get patch (%s) info", gPatchDir);
        return err > 0 ? err : -1;
    }

    // The merged list is kept in memory and written onto the partition in
    // one step; nothing of it passes through a shared folder.
    std::string merged;
    for (int i = 0; i < count; ++i) {
        const PATCH_INFO &row = rows[i];
        if (row.fneedupdate != 1 || strcmp(row.part, kList) == 0) {
            continue;
        }
        const bool removal = (strcmp(row.file, "hda1.tgz") == 0 && gSupportEmmcBoot == 0) ||
                             strcmp(row.file, "updater") == 0 || strcmp(row.file, "VERSION") == 0;
        if (!removal && smallUpdate != 1) {
            char cmd[4096];
            snprintf(cmd, sizeof(cmd), OVRI_TOOL_GREP " -i %s %s >> /tmp/%s.tmp", row.part, kList, kList);
            if (UPDTChecksumLinesSelect(kList, row.part, &merged) != 0) {
                LOGE("Fail to get checksum. [%s]", cmd);
                return -1;
            }
            LOGE("checksum generated by [%s]", cmd);
        }
        int rc;
        if (removal) {
            LOGE("file [%s/%s] is being removed", kBootMountPoint, row.file);
            const std::string target = Join(kBootMountPoint, row.file);
            rc = (unlink(target.c_str()) == 0 || errno == ENOENT) ? 0 : -1;
        } else {
            LOGE("file [%s] is being copied to [%s]", row.file, kBootMountPoint);
            // cp would wait for ever on a FIFO and copy a device without end.
            rc = UPDTIsRegularFile(row.file) ? CopyFile(row.file, kBootMountPoint) : -1;
        }
        if (rc != 0) {
            LOGE("fail to install patch.");
            return -1;
        }
        LOGE("file [%s/%s] process done.", kBootMountPoint, row.file);
    }

    if (smallUpdate != 1) {
        char cmd[4096];
        snprintf(cmd, sizeof(cmd), OVRI_TOOL_CP " -f /tmp/%s.tmp %s/%s", kList, kBootMountPoint, kList);
        // cp writes the images in place without a sync: they must be on the
        // disk before the list that vouches for them takes its name, or a
        // cut leaves a boot reading a new list over old or partial images.
        if (!ovri::file::SyncFileSystemOf(kBootMountPoint)) {
            LOGE("fail to sync %s [%m]", kBootMountPoint);
            return -1;
        }
        if (ListReplace(merged) != 0) {
            LOGE("Cmd [%s] fail, ret = %d [%m]", cmd, -1);
            return -1;
        }
        LOGE("checksum file updated by [%s]", cmd);
    }
    // Everything, not just the boot partition: the backup on the volume is
    // what a restore after a power cut would need.
    const int status = UPDTToolWaitStatus(OLIBCProcExecl(OVRI_TOOL_SYNC, OLIBC_FORK_TOOL_IN_CWD, nullptr));
    if (status != 0) {
        LOGE("Cmd [%s] fail, ret = %d", OVRI_TOOL_SYNC, status);
        return -1;
    }
    return 0;
}

int OVRIBootVerifyPatch(const char *szDirectory)
{
    return OvricksumDirVerify(szDirectory) != 0 ? -1 : 0;
}

int OVRIBootRestorePatch(PATCH_INFO *rows, int count)
{
    if (!RowsGiven(rows, count)) {
        return -1;
    }
    const std::string dir = BackupDir();
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const PATCH_INFO &row = rows[i];
        if (row.fneedupdate != 1) {
            LOGE("Skip restoring [%s]", row.part);
            continue;
        }
        LOGE("Restoring [%s]", row.part);
        const std::string backup = Join(dir.c_str(), row.part);
        const std::string target = Join(kBootMountPoint, row.part);
        struct stat st;
        int rc;
        if (lstat(backup.c_str(), &st) == 0) {
            rc = UPDTIsRegularFile(backup.c_str()) ? UPDTFileCopyWhole(backup.c_str(), target.c_str()) : -1;
            if (rc != 0 && UPDTIsRegularFile(backup.c_str()) && unlink(target.c_str()) == 0) {
                // A full partition may not hold the old file beside the new
                // one; the new one is going anyway.
                rc = UPDTFileCopyWhole(backup.c_str(), target.c_str());
            }
            LOGE("Copying file [%s] as [%s], result[%d]", backup.c_str(), target.c_str(), rc);
        } else {
            // No backup: the partition did not have the file before the run,
            // and a file that is not there is already as it was.
            rc = unlink(target.c_str()) == 0 || errno == ENOENT ? 0 : -1;
            LOGE("Removing file [%s], result[%d]", target.c_str(), rc);
        }
        if (rc != 0) {
            LOGE("Restore [%s] fail, remove it from ovriboot", row.part);
            result = -1;
        }
    }
    return result;
}

int UPDTRemoveBootFile(const char *szName)
{
    if (szName == nullptr) {
        LOGE("Invaild Argument (%s)=[%d]\n", "((void *)0) != szName", 0);
        return -1;
    }
    int result = 0;
    ovri::boot::Mount boot2 = ovri::boot::MountPartition(ovri::boot::Partition::kSecond);
    if (!boot2) {
        LOGE("Failed to mount boot partition");
        result = -1;
    } else {
        const std::string path = Join(kBootMountPoint, szName);
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) {
            int code = OLIBCProcExecl(OVRI_TOOL_RM, OLIBC_FORK_TOOL_IN_CWD, "-f", "--", path.c_str(), nullptr);
            if (code != 0) {
                LOGE("Failed to remove file:%s, Err[%d]", path.c_str(), code);
                // A removal that was killed or could not be waited for may
                // have left the file: that counts like a removal never run.
                result = UPDTToolWaitStatus(code);
            }
        }
    }
    // Also after a failed mount: the unmount gives back whatever the mount
    // left held, and is harmless otherwise.
    boot2.unmount();
    return result;
}

namespace {

std::string InstallRecordPath()
{
    return Join(BackupDir().c_str(), kInstallRecord);
}

// The record counts only as root's own regular file in root's own backup
// folder that nobody else may write: anything else in its place was not
// written by a run. The folder matters where the volume is "/tmp", in which
// anyone could have made a folder of that name, or a link to one.
bool InstallRecordRead(std::string *pText)
{
    if (!BackupDirTrusted()) {
        return false;
    }
    ovri::UniqueFd fd(open(InstallRecordPath().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || !OLIBCFileIsRootFd(fd.get())) {
        return false;
    }
    ovri::file::LineReader reader(fd.get());
    pText->clear();
    int rc;
    while ((rc = reader.next()) == 1) {
        pText->append(reader.line(), reader.size());
    }
    return rc == 0;
}

}  // namespace

int UPDTBootInstallBegin(const PATCH_INFO *rows, int count)
{
    if (!RowsGiven(rows, count)) {
        return -1;
    }
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (rows[i].fneedupdate == 1) {
            text += rows[i].part;
            text += '\n';
        }
    }
    const std::string path = InstallRecordPath();
    struct stat st = {};
    st.st_uid = 0;
    st.st_gid = 0;
    st.st_mode = S_IFREG | 0600;
    ovri::file::TempFile tmp;
    if (tmp.create(path.c_str()) != 0 || !ovri::file::WriteAll(tmp.fd(), text.data(), text.size()) ||
        tmp.commit(path.c_str(), st) != 0) {
        LOGE("fail to record the install in %s", path.c_str());
        return -1;
    }
    return 0;
}

void UPDTBootInstallEnd(void)
{
    const std::string path = InstallRecordPath();
    if (unlink(path.c_str()) != 0) {
        return;
    }
    // The record must be gone from the disk before anything relies on the
    // install being over.
    ovri::file::SyncParentDir(path.c_str());
}

int UPDTBootInstallPending(void)
{
    struct stat st;
    return lstat(InstallRecordPath().c_str(), &st) == 0 ? 1 : 0;
}

int UPDTBootInterruptedInstallRestore(void)
{
    std::string text;
    if (!InstallRecordRead(&text)) {
        return 0;
    }
    LOGE("an earlier run was stopped during its install; restoring the previous images from %s",
         BackupDir().c_str());
    // Only the table's own partition names are taken from the record: it
    // names files on the partition and in the backup folder.
    PATCH_INFO rows[UPDT_PATCH_INFO_ROWS];
    memcpy(rows, gPatchInfoTemplate, sizeof(rows));
    for (PATCH_INFO &row : rows) {
        row.fneedupdate = 0;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) {
                end = text.size();
            }
            if (text.compare(at, end - at, row.part) == 0 && strlen(row.part) == end - at) {
                row.fneedupdate = 1;
            }
            at = end + 1;
        }
    }
    if (OVRIBootRestorePatch(rows, UPDT_PATCH_INFO_ROWS) != 0) {
        return -1;
    }
    if (OLIBCProcExecl(OVRI_TOOL_SYNC, OLIBC_FORK_TOOL_IN_CWD, nullptr) != 0) {
        return -1;
    }
    UPDTBootInstallEnd();
    return 0;
}

int UPDTBootKeptBackupRestore(void)
{
    // With a record the interrupted install's restore has had its turn; a
    // folder beside a whole partition is only what an earlier run left.
    if (UPDTBootInstallPending() || !KeptBackupWhole() || PartitionSetWhole()) {
        return 0;
    }
    const std::string dir = BackupDir();
    LOGE("%s does not verify against its list; restoring the whole set kept in %s", kBootMountPoint, dir.c_str());
    // Without a record nobody knows which files an install wrote: each file
    // of the table that the folder holds goes back, and nothing else is
    // removed; the restored list vouches only for its own files.
    PATCH_INFO rows[UPDT_PATCH_INFO_ROWS];
    memcpy(rows, gPatchInfoTemplate, sizeof(rows));
    for (PATCH_INFO &row : rows) {
        row.fneedupdate = UPDTIsRegularFile(Join(dir.c_str(), row.part).c_str()) ? 1 : 0;
    }
    if (OVRIBootRestorePatch(rows, UPDT_PATCH_INFO_ROWS) != 0 ||
        OLIBCProcExecl(OVRI_TOOL_SYNC, OLIBC_FORK_TOOL_IN_CWD, nullptr) != 0 || !PartitionSetWhole()) {
        LOGE("fail to restore the set kept in %s", dir.c_str());
        return -1;
    }
    return 0;
}

void UPDTBootLeftoversRemove(void)
{
    const char *names[UPDT_PATCH_INFO_ROWS + 1] = {};
    for (int i = 0; i < UPDT_PATCH_INFO_ROWS; ++i) {
        names[i] = gPatchInfoTemplate[i].part;
    }
    UPDTTempLeftoversRemove(kBootMountPoint, names);
}
