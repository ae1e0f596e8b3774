// The updater's entry: the choice of the mode after the options, the
// one-shot modes, and the upgrade run with its failure path.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "base/base.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/run_calls.h"
#include "updater/updater_file_copy.h"
#include "updater/updater_options.h"
#include "updater/updater_run_state.h"
#include "updater/updater_version.h"

namespace {

constexpr const char kDisableNcqScript[] = "/usr/ovri/etc/rc.d/J30DisableNCQ.sh";

// Before a run changes anything: the lock that keeps other runs out for
// its whole life, then what a run that is gone left behind.
bool RunBegin()
{
    if (UPDTRunLock() != 0) {
        return false;
    }
    OVRIBootStaleMountsClear();
    UPDTRootPartitionStaleUnmount();
    return true;
}

// -f and -b work in the directory they are given, which is the patch's
// folder itself and never a link to some other folder.
bool EnterGivenPatchDir()
{
    if (UPDTPatchLinkRefused(gPatchDir)) {
        LOGE("fail to chdir, errno = %d, %s", ELOOP, strerror(ELOOP));
        return false;
    }
    if (chdir(gPatchDir) != 0) {
        int err = errno;
        LOGE("fail to chdir, errno = %d, %s", err, strerror(err));
        return false;
    }
    return true;
}

// -f and -b: one run at a time, each in the directory it was given.
int GivenDirUpdate(UPDTOptionsEnd mode)
{
    if (!RunBegin()) {
        return UPDT_EXIT_START;
    }
    if (!EnterGivenPatchDir()) {
        return UPDT_EXIT_PATCH_DIR;
    }
    if (mode == UPDTOptionsEnd::kFactoryUpdate) {
        int groupVerifyFailed = 0;
        return UPDTFactoryUpdate(&groupVerifyFailed);
    }
    if (UPDTBiosUpdate() == -1) {
        LOGE("fail to upgrade BIOS");
        return UPDT_EXIT_FLASH;
    }
    return UPDT_EXIT_DONE;
}

// Version check of the system on disk (-d), in a network installation only.
int VersionCheckOnDisk()
{
    if (!gIsNetInstall) {
        LOGE("Bad parameters: is network install: %d", 0);
        return UPDT_EXIT_ERROR;
    }
    char devPath[32] = {};
    OVRIDiskSysDevicePathGet(devPath, sizeof(devPath));
    int result = UPDT_EXIT_DONE;
    if (UPDTMountRootPartition(devPath) != 0) {
        LOGE("fail to mount root partition at %s", UPDT_TMP_ROOT);
        result = UPDT_EXIT_ROOT_MOUNT;
    } else {
        SYSTEM_VERSION_INFO system = {};
        PATCH_VERSION_INFO patch = {};
        int err = 0;
        if (UPDTSystemVersionGet(UPDT_TMP_ROOT, &system, &err) != 0) {
            // No installed system to compare with.
            result = UPDT_EXIT_DONE;
        } else if (UPDTPatchVersionGet(gVolumePath, &patch, &err) != 0 ||
                   UPDTVersionCheck(&system, &patch, gIsNetInstall, 1, &err) != 0) {
            // A failure that left no code must not read as a passed check.
            result = err > 0 ? err : UPDT_EXIT_ERROR;
        }
    }
    UPDTUnmount(UPDT_TMP_ROOT);
    return result;
}

// Check of the recover patch kept on the system partition (-a).
int RecoverPatchCheck(const char *root)
{
    char path[1024];
    snprintf(path, sizeof(path), "%s%s", root, UPDT_RECOVER_PATCH_DIR);
    if (OVRIBootVerifyPatch(path) != 0) {
        LOGE("fail to verify recover patch at %s", path);
        return UPDT_EXIT_ERROR;
    }
    return UPDT_EXIT_DONE;
}

// The small update (-r) replaces the analysis by a check that the patch is
// built for this model.
bool SmallUpdateCheck()
{
    SYSTEM_VERSION_INFO system = {};
    int err = 0;
    if (UPDTSystemVersionGet("/", &system, &err) != 0) {
        return false;
    }
    char path[4096];
    snprintf(path, sizeof(path), "%s/%s", gPatchDir, "VERSION");
    struct stat st;
    if (UPDTPatchLinkRefused(path) || stat(path, &st) != 0 || st.st_size == 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IRUSR) == 0) {
        LOGE("the file [%s] is not exist", path);
        return false;
    }
    char unique[129] = {};
    if (OLIBCFileGetKeyValue(path, "unique", unique, sizeof(unique), 0) <= 0) {
        LOGE("Fail to Read Patch Unique");
        return false;
    }
    if (strncasecmp(system.unique, unique, 128) != 0) {
        LOGE("Org Unique = [%s], New Unique=[%s]", system.unique, unique);
        return false;
    }
    return true;
}

// "<patch directory>/<name>" for a file the patch may carry. A path that
// does not fit is taken as absent rather than cut into another file's name.
bool PatchFilePath(char (&path)[256], const char *name)
{
    int n = snprintf(path, sizeof(path), "%s/%s", gPatchDir, name);
    return n >= 0 && static_cast<size_t>(n) < sizeof(path);
}

bool PatchFileExists(const char *name, char (&path)[256])
{
    return PatchFilePath(path, name) && access(path, F_OK) == 0;
}

// The backup folder of the second boot partition's files on the volume.
void RemoveBackupFolder()
{
    char path[4096];
    snprintf(path, sizeof(path), "%s/%s", gVolumePath, UPDT_BOOT_BACKUP_DIR);
    // While an install is not verified nor undone, the folder holds the only
    // whole copy of the previous boot images.
    if (UPDTBootInstallPending()) {
        LOGE("keep %s: the second boot partition is not restored", path);
        return;
    }
    int rc = OLIBCProcExec(OVRI_TOOL_RM, "-rf", "--", path, nullptr);
    if (rc != 0) {
        LOGE("fail to remove %s [%d]", path, rc);
    }
}

class UpgradeRun {
public:
    UpgradeRun(const UPDTRunOptions &opt, const char *program) : opt_(opt), program_(program) {}

    int Run()
    {
        if (!RunBegin()) {
            return FailureTail({UPDT_EXIT_START, UPDT_STATE_ANALYSIS, false});
        }
        // What another user left under the progress file's name goes now.
        // A name that cannot be freed (a mount point) costs the user
        // interface the records, each one dropped and logged, never the
        // update.
        UPDTStatusFileForeignRemove(UPDT_PROGRESS_FILE);
        // What a run stopped by a kill or a power cut moved out of its patch
        // goes back, so that this run finds every patch whole.
        UPDTStagedMovesGiveBack();
        // A recover patch that a dead run's backup left beside its name goes
        // back under it, even when this run fails before its own backup.
        UPDTRecoverPatchRepair();
        startDir_.reset(open(".", O_RDONLY | O_CLOEXEC));
        if (!startDir_) {
            int err = errno;
            LOGE("fail to open current directory. errno=%d, %s", err, strerror(err));
            return FailureTail({UPDT_EXIT_START, UPDT_STATE_ANALYSIS, false});
        }
        UPDT_FAILURE failure = {};
        if (!Steps(failure)) {
            return FailurePath(failure);
        }
        return Finish();
    }

private:
    // The steps up to the end of the post-action; false with the failure.
    bool Steps(UPDT_FAILURE &failure)
    {
        if (UPDTPatchDirEnter(program_) != 0) {
            int err = errno;
            LOGE("fail to chdir, errno = %d, %s", err, strerror(err));
            failure = {UPDT_EXIT_PATCH_DIR, UPDT_STATE_ANALYSIS, false};
            return false;
        }
        if (!CheckPatch(failure) || !PrepareCluster(failure)) {
            return false;
        }
        RunManufacturingTool();
        char path[256];
        if (PatchFileExists("noflashupdate", path)) {
            LOGE("==== Skip flash update ====");
            noRollback_ = 1;
        } else if (!Flash(failure)) {
            return false;
        }
        return PostAction(failure);
    }

    bool CheckPatch(UPDT_FAILURE &failure)
    {
        if (opt_.smallUpdate) {
            if (!SmallUpdateCheck()) {
                LOGE("fail to analyze smallupdate Unique");
                failure = {UPDT_EXIT_UNIQUE_MISMATCH, UPDT_STATE_ANALYSIS, false};
                return false;
            }
        } else if (!gGroupUpdate) {
            int rc = UPDTAnalyze(gIsNetInstall, &patch_);
            if (rc != 0) {
                int err = errno;
                LOGE("fail to analyze, error = %d, %s", rc, strerror(err));
                failure = {rc, UPDT_STATE_ANALYSIS, false};
                return false;
            }
        }
        return true;
    }

    bool PrepareCluster(UPDT_FAILURE &failure)
    {
        if (CCCIsRunning() != 1) {
            return true;
        }
        const int status = UPDTCccErrorCode();
        if (status == UPDT_EXIT_DONE) {
            return true;
        }
        LOGE("fail to analyze ccc, error = %d", status);
        failure = {status, UPDT_STATE_ANALYSIS, false};
        return false;
    }

    void RunManufacturingTool()
    {
        static constexpr char kTool[] = "updater_manutil";
        char path[256];
        if (!PatchFileExists(kTool, path)) {
            return;
        }
        LOGE("%s exist, execute %s", kTool, kTool);
        if (UPDTPatchLinkRefused(path) || OLIBCProcExec(path, gPatchDir, gVolumePath, nullptr, nullptr) != 0) {
            LOGE("Fail to execute %s", path);
        }
    }

    bool Flash(UPDT_FAILURE &failure)
    {
        failure = UPDTFlashUpdate(opt_.smallUpdate, startDir_);
        if (failure.exitStatus != UPDT_EXIT_DONE) {
            return false;
        }
        noRollback_ = 0;
        return true;
    }

    bool PostAction(UPDT_FAILURE &failure)
    {
        UPDTProgressSet(UPDT_STATE_POST_ACTION, 0);
        if (!gGroupUpdate) {
            if ((opt_.fBackupSmall || opt_.smallUpdate == 0) && OLIBCConfIsMinibox() == 0) {
                if (UPDTSystemMigrationBackup() != 0 && OLIBCConfSupportDualHead() == 1) {
                    LOGE("Failed to backup image");
                    failure = {UPDT_EXIT_MIGRATION_BACKUP, UPDT_STATE_POST_ACTION, true};
                    return false;
                }
            }
            if (opt_.smallUpdate == 0 && UPDTStagePatch(&patch_, opt_.fDecompress ? 1 : 0) != 0) {
                UPDTRemoveUpgradeFiles();
                LOGE("Fail to move/extract hda1 and packages!!");
                failure = {UPDT_EXIT_STAGE, UPDT_STATE_POST_ACTION, true};
                return false;
            }
        }
        UPDTProgressSet(UPDT_STATE_POST_ACTION, 100);
        LOGE("==== Finish updater post-action ====");
        return true;
    }

    char FinishedState() const { return opt_.fSilent ? UPDT_STATE_FINISHED_SILENT : UPDT_STATE_FINISHED; }

    int Finish()
    {
        static constexpr char kDone[] = "Congratulations!! The update has been completed!!";
        // The staged files stay for the rest of the upgrade procedure.
        UPDTStagedMovesKeep();
        UPDTDatabaseDump();
        UPDTProgressSet(FinishedState(), 0);
        LOGE("%s", kDone);
        UPDTUpdateLogWrite(kDone);
        RemoveBackupFolder();
        UPDT_FAILURE failure = {UPDT_EXIT_DONE, FinishedState(), false};
        if (!ReturnToStartDir(failure)) {
            return FailureTail(failure);
        }
        UPDTProgressSet(FinishedState(), 0);
        return UPDT_EXIT_DONE;
    }

    // Back to where the run started; a failure there becomes UPDT_EXIT_RETURN
    // in the state the run was in.
    bool ReturnToStartDir(UPDT_FAILURE &failure)
    {
        bool ok = startDir_ && fchdir(startDir_.get()) == 0;
        startDir_.reset();
        if (!ok) {
            failure.exitStatus = UPDT_EXIT_RETURN;
        }
        return ok;
    }

    int FailurePath(UPDT_FAILURE failure)
    {
        // The flash step's second opening of "." failed: there is no
        // directory to return to.
        if (!startDir_) {
            return FailureTail(failure);
        }
        bool fRemoveBackup = failure.fRollback;
        if (failure.fRollback && !noRollback_ && !gGroupUpdate) {
            // Unless the partition holds one whole set again, the backup
            // folder is all that is left of the old images.
            fRemoveBackup = UPDTFlashRollback() == 0;
        }
        if (fRemoveBackup) {
            RemoveBackupFolder();
        }
        ReturnToStartDir(failure);
        return FailureTail(failure);
    }

    int FailureTail(const UPDT_FAILURE &failure)
    {
        UPDTUpgradeReasonReset();
        char text[128];
        snprintf(text, sizeof(text), "Failed to accomplish the update! (errno = %d)", failure.exitStatus);
        LOGE("%s", text);
        UPDTUpdateLogWrite(text);
        UPDTProgressSet(failure.state, -failure.exitStatus);
        return failure.exitStatus;
    }

    const UPDTRunOptions &opt_;
    const char *program_;
    ovri::UniqueFd startDir_;
    int noRollback_ = 0;
    PATCH_VERSION_INFO patch_ = {};
};

// Marks a network installation and lets the installer's disk settings be
// applied before anything else runs.
void DetectNetInstall()
{
    if (access(ovri::path::kInitrd, F_OK) == 0) {
        return;
    }
    gIsNetInstall = 1;
    // The shell gets the fixed path as its whole command line, so that a
    // script without a "#!" line runs too. Same streams, folder and
    // environment as the updater's.
    if (access(kDisableNcqScript, F_OK) == 0 &&
        OLIBCProcExecl(OVRI_TOOL_SH, OLIBC_FORK_CLOSE_LOCKS, "-c", kDisableNcqScript, nullptr) == 0) {
        LOGE("Disable NCQ done");
    }
}

}  // namespace

int main(int argc, char **argv)
{
    gSupportEmmcBoot = OLIBCConfKeyIsYes("support_emmc_boot");
    LOGE("Start of the updater...");
    UPDTUpdateLogWrite("Start of the update...");
    snprintf(gVolumePath, sizeof(gVolumePath), "%s", "/volume1");
    snprintf(gLanguage, sizeof(gLanguage), "%s", "enu");

    UPDTRunOptions opt;
    UPDTOptionsResult options = UPDTOptionsRead(argc, argv, &opt);
    switch (options.end) {
    case UPDTOptionsEnd::kExit:
        return options.status;
    case UPDTOptionsEnd::kFactoryUpdate:
    case UPDTOptionsEnd::kBiosUpdate:
        return GivenDirUpdate(options.end);
    case UPDTOptionsEnd::kChooseMode:
        break;
    }

    DetectNetInstall();
    if (opt.fVersionCheck) {
        return VersionCheckOnDisk();
    }
    if (opt.fRecoverCheck) {
        return RecoverPatchCheck(opt.recoverRoot);
    }
    if (!gIsNetInstall) {
        if (opt.fPreCheck) {
            return UPDTPreUpdateCheck();
        }
        if (opt.hook != 0) {
            return UPDTHookRunAll(opt.hook == 1 ? 1 : 0);
        }
    }
    return UpgradeRun(opt, argv[0]).Run();
}
