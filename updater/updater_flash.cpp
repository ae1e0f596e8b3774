// The flash step of the upgrade run and its rollback: the order of the boot
// partitions' work, its retries and waits, and what each failure means for
// the rest of the run.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <utility>

#include "base/base.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/updater_boot.h"
#include "updater/updater_factory.h"
#include "updater/updater_file_copy.h"
#include "updater/updater_flash.h"
#include "updater/updater_run_state.h"
#include "updater/updater_stage.h"

namespace {

using ovri::boot::kBootMountPoint;

constexpr const char kBootLoaderScript[] = "uboot_do_upd.sh";
constexpr const char kSpecialCopyMarker[] = ".update_ovriboot1";
constexpr int kInstallAttempts = 5;
constexpr int kSpecialCopyAttempts = 5;
// The partition is read again only after it has been unmounted for a while,
// so the verification sees what reached the device, not the page cache.
constexpr int kRemountDelaySeconds = 5;

bool Fail(UPDT_FAILURE *pFailure, const UPDT_FAILURE &failure)
{
    *pFailure = failure;
    return false;
}

void SleepSeconds(int seconds)
{
    struct timespec left = {seconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The start-directory handle becomes one on the patch directory, which is
// entered again by its recorded absolute path: a program path such as
// "./dir/updater" would otherwise be taken relative to the patch directory
// the run is already in.
bool ReenterPatchDir(ovri::UniqueFd &startDir, UPDT_FAILURE *pFailure)
{
    ovri::UniqueFd here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!here) {
        int err = errno;
        LOGE("fail to open current directory. errno=%d, %s", err, strerror(err));
        startDir.reset();
        return Fail(pFailure, {UPDT_EXIT_START, UPDT_STATE_ANALYSIS, false});
    }
    startDir = std::move(here);
    if (chdir(gPatchDir) != 0 || !getcwd(gPatchDir, sizeof(gPatchDir))) {
        int err = errno;
        LOGE("fail to chdir, errno = %d, %s", err, strerror(err));
        return Fail(pFailure, {UPDT_EXIT_PATCH_DIR, UPDT_STATE_ANALYSIS, false});
    }
    return true;
}

// The patch may carry a script that updates the boot loader of models that
// need it; only a script that cannot be started fails the step, whatever
// the script itself answers.
bool BootLoaderScriptRun(UPDT_FAILURE *pFailure)
{
    static constexpr char kFunc[] = "OVRIRedBootUpdCheckAndApply";
    if (access(kBootLoaderScript, F_OK) != 0) {
        LOGE("%s(%d): Skip bootloader update, no %s exists", kFunc, __LINE__, kBootLoaderScript);
        return true;
    }
    char command[64];
    snprintf(command, sizeof(command), OVRI_TOOL_SH " %s", kBootLoaderScript);
    // Run as a command line typed in the patch folder would be: same
    // folder, streams and environment, but without a shell parsing it. The
    // shell would wait for ever on a FIFO in the script's place, and run any
    // file through a link.
    if (!UPDTIsRegularFile(kBootLoaderScript) ||
        OLIBCProcExecl(OVRI_TOOL_SH, OLIBC_FORK_CLOSE_LOCKS, "--", kBootLoaderScript, nullptr) < 0) {
        LOGE("%s(%d):Execute %s Error", kFunc, __LINE__, command);
        LOGE("fail to check if the uboot update is needed");
        return Fail(pFailure, {UPDT_EXIT_FLASH_PREPARE, UPDT_STATE_FLASH, false});
    }
    return true;
}

// Install and verify, each verification on a freshly mounted partition.
// On success the partition is still mounted by boot2; on failure it is left
// to boot2's owner, which unmounts it on the way out.
bool InstallAndVerify(int smallUpdate, ovri::boot::Mount &boot2, UPDT_FAILURE *pFailure)
{
    for (int attempt = 0; attempt < kInstallAttempts; ++attempt) {
        if (OVRIBootInstallPatch(gPatchInfo, UPDT_PATCH_INFO_ROWS, smallUpdate) != 0) {
            LOGE("failed to install images");
            if (!gGroupUpdate && OVRIBootRestorePatch(gPatchInfo, UPDT_PATCH_INFO_ROWS) == 0) {
                UPDTBootInstallEnd();
            }
            return Fail(pFailure, {UPDT_EXIT_INSTALL, UPDT_STATE_FLASH, false});
        }
        UPDTProgressSet(UPDT_STATE_FLASH, 60);
        if (smallUpdate) {
            UPDTBootInstallEnd();
            return true;
        }
        boot2.unmount();
        SleepSeconds(kRemountDelaySeconds);
        boot2 = ovri::boot::MountPartition(ovri::boot::Partition::kSecond);
        if (!boot2) {
            LOGE("fail to unlock boot partition");
            return Fail(pFailure, {UPDT_EXIT_FLASH, UPDT_STATE_FLASH, false});
        }
        if (OVRIBootVerifyPatch(kBootMountPoint) == 0) {
            UPDTBootInstallEnd();
            return true;
        }
        LOGE("failed to verify images, retry %d", attempt);
        if (gGroupUpdate) {
            return Fail(pFailure, {UPDT_EXIT_FLASH, UPDT_STATE_FLASH, false});
        }
        if (attempt == kInstallAttempts - 1) {
            return Fail(pFailure, {UPDT_EXIT_FLASH, UPDT_STATE_FLASH, true});
        }
    }
    return true;
}

// Writes the boot images onto the second boot partition: 0 done, else the
// outcome is filled. Holds the boot lock only while the partition is mounted.
bool SecondBootPartitionUpdate(int smallUpdate, UPDT_FAILURE *pFailure)
{
    ovri::boot::Mount boot2 = ovri::boot::MountPartition(ovri::boot::Partition::kSecond);
    if (!boot2) {
        LOGE("fail to unlock boot partition");
        return Fail(pFailure, {UPDT_EXIT_FLASH, UPDT_STATE_FLASH, false});
    }
    // On a partition of a few MiB, what dead runs left adds up.
    UPDTBootLeftoversRemove();
    // A run stopped during its install left the partition half written and
    // the backup as the only whole copy of the previous set: that set goes
    // back before anything is backed up again. So does a whole set kept
    // beside a partition that does not verify, with or without a record.
    if (UPDTBootInterruptedInstallRestore() != 0 || UPDTBootKeptBackupRestore() != 0) {
        LOGE("failed to backup images");
        return Fail(pFailure, {UPDT_EXIT_BOOT_BACKUP, UPDT_STATE_FLASH, false});
    }
    UPDTProgressSet(UPDT_STATE_FLASH, 10);
    if (OVRIBootInitPatch(gPatchInfo, UPDT_PATCH_INFO_ROWS) != 0) {
        LOGE("fail to initialize patch info");
        return Fail(pFailure, {UPDT_EXIT_FLASH_PREPARE, UPDT_STATE_FLASH, false});
    }
    UPDTProgressSet(UPDT_STATE_FLASH, 30);
    if (!gGroupUpdate && (OVRIBootBackupPatch(gPatchInfo, UPDT_PATCH_INFO_ROWS) != 0 ||
                          UPDTBootInstallBegin(gPatchInfo, UPDT_PATCH_INFO_ROWS) != 0)) {
        LOGE("failed to backup images");
        return Fail(pFailure, {UPDT_EXIT_BOOT_BACKUP, UPDT_STATE_FLASH, false});
    }
    UPDTProgressSet(UPDT_STATE_FLASH, 40);
    if (!InstallAndVerify(smallUpdate, boot2, pFailure)) {
        return false;
    }
    UPDTProgressSet(UPDT_STATE_FLASH, 70);
    if (boot2.unmount() != 0) {
        LOGE("fail to lock boot partition");
    }
    return true;
}

// One attempt of the group update's copy of the kernel, the ramdisk and the
// boot menu onto the first boot partition; the partition is mounted by the
// caller.
bool SpecialCopyFiles()
{
    struct CopyFile {
        const char *source;
        const char *folder;  // below the mount point, "" or ending in '/'
    };
    static constexpr CopyFile kFiles[] = {
        {"rd.gz", ""},
        {"zImage", ""},
        {"grub.conf", "EFI/boot/"},
    };
    for (const CopyFile &f : kFiles) {
        char target[128];
        if (f.folder[0] == '\0') {
            snprintf(target, sizeof(target), "%s/%s", kBootMountPoint, f.source);
        } else {
            snprintf(target, sizeof(target), "%s/%s%s", kBootMountPoint, f.folder, f.source);
        }
        // "cp -a" would put a link in the patch's place onto the partition.
        if (UPDTPatchLinkRefused(f.source) ||
            OLIBCProcExecl(OVRI_TOOL_CP, OLIBC_FORK_TOOL_IN_CWD, "-af", "--", f.source, target, nullptr) != 0) {
            LOGE("Failed to update %s on ovriboot1", f.source);
            return false;
        }
    }
    return true;
}

bool SpecialCopy(UPDT_FAILURE *pFailure)
{
    for (int attempt = 0; attempt < kSpecialCopyAttempts; ++attempt) {
        bool copied = false;
        ovri::boot::Mount boot1 = ovri::boot::MountPartition(ovri::boot::Partition::kFirst);
        if (!boot1) {
            LOGE("Failed to mount factory partition");
        } else {
            copied = SpecialCopyFiles();
        }
        if (boot1.unmount() != 0) {
            LOGE("Failed to unlock factory partition");
        }
        if (copied) {
            return true;
        }
        LOGI("failed to specially update factory partition, retry %d", attempt);
    }
    LOGE("fail to specially upgrade factory partition");
    return Fail(pFailure, {UPDT_EXIT_FLASH, UPDT_STATE_FLASH, true});
}

bool FlashSteps(int smallUpdate, ovri::UniqueFd &startDir, UPDT_FAILURE *pFailure)
{
    LOGE("==== Start flash update ====");
    LOGE("This is X86 platform");
    if (UPDTRemoveBootFile("i211Tools.tgz") < 0 || UPDTRemoveBootFile("i211-tools.txz") < 0) {
        return Fail(pFailure, {UPDT_EXIT_FLASH, UPDT_STATE_ANALYSIS, false});
    }
    memcpy(gPatchInfo, gPatchInfoTemplate, sizeof(gPatchInfo));
    gPatchInfoCount = UPDT_PATCH_INFO_ROWS;
    LOGE("The OvriBoot partitions exist.");
    if (!ReenterPatchDir(startDir, pFailure)) {
        return false;
    }
    UPDTProgressSet(UPDT_STATE_ANALYSIS, 10);
    UPDTProgressSet(UPDT_STATE_FLASH, 0);
    if (!BootLoaderScriptRun(pFailure) || !SecondBootPartitionUpdate(smallUpdate, pFailure)) {
        return false;
    }
    UPDTProgressSet(UPDT_STATE_FLASH, 80);
    int groupVerifyFailed = 0;
    int rc = UPDTFactoryUpdate(&groupVerifyFailed);
    if (groupVerifyFailed) {
        // The group's own verification decides what happens next; the
        // backup folder stays for it.
        return Fail(pFailure, {UPDT_EXIT_FLASH, UPDT_STATE_FLASH, false});
    }
    if (rc != 0) {
        LOGE("fail to upgrade factory partition");
        return Fail(pFailure, {UPDT_EXIT_FLASH, UPDT_STATE_FLASH, true});
    }
    if (gGroupUpdate && access(kSpecialCopyMarker, F_OK) == 0 && !SpecialCopy(pFailure)) {
        return false;
    }
    if (UPDTBiosUpdate() == -1) {
        LOGE("fail to upgrade BIOS");
        return Fail(pFailure, {UPDT_EXIT_FLASH, UPDT_STATE_FLASH, true});
    }
    UPDTProgressSet(UPDT_STATE_FLASH, 100);
    LOGE("==== Finish flash update ====");
    return true;
}

}  // namespace

UPDT_FAILURE UPDTFlashUpdate(int smallUpdate, ovri::UniqueFd &startDir)
{
    UPDT_FAILURE failure = {UPDT_EXIT_DONE, UPDT_STATE_FLASH, false};
    FlashSteps(smallUpdate, startDir, &failure);
    return failure;
}

int UPDTFlashRollback(void)
{
    ovri::boot::Mount boot2 = ovri::boot::MountPartition(ovri::boot::Partition::kSecond);
    if (!boot2) {
        LOGE("fail to rollback flash (mount)");
        return -1;
    }
    // A verified install ended its record, but the restore writes the
    // partition again: until it is complete the backup is once more the only
    // whole set, and a run that finds the record puts that set back first.
    // The record only guards against a kill during the restore: one that
    // cannot be written (a full volume) must not keep the old set from going
    // back.
    if (!UPDTBootInstallPending()) {
        UPDTBootInstallBegin(gPatchInfo, UPDT_PATCH_INFO_ROWS);
    }
    if (OVRIBootRestorePatch(gPatchInfo, UPDT_PATCH_INFO_ROWS) != 0) {
        LOGE("fail to rollback flash (restore)");
    }
    // Only a partition that holds one set whole, the old one put back or the
    // new one left untouched, may lose its backup; without a record the
    // backup folder is all that still says otherwise.
    const bool whole = OVRIBootVerifyPatch(kBootMountPoint) == 0;
    if (whole) {
        UPDTBootInstallEnd();
    } else {
        LOGE("fail to rollback flash (verify)");
    }
    if (boot2.unmount() != 0) {
        LOGE("fail to rollback flash (unmount)");
    }
    UPDTRemoveUpgradeFiles();
    return whole ? 0 : -1;
}
