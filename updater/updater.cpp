// The updater's entry: the command line, the choice of the mode and the
// upgrade run with its failure path.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "base/base.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/run_calls.h"
#include "updater/updater.h"
#include "updater/updater_version.h"

namespace {

constexpr const char kTmpRoot[] = "/tmpRoot";
constexpr const char kDisableNcqScript[] = "/usr/ovri/etc/rc.d/J30DisableNCQ.sh";

// What the options chose; the run-wide part of them lives in the globals.
struct RunOptions {
    bool fPreCheck = false;   // -p
    int hook = 0;             // -k: 1 pre, 2 post
    bool fDecompress = false; // -x
    bool fSilent = false;     // -s: finished state S
    bool fBackupSmall = false;// -i
    int smallUpdate = 0;      // -r
    bool fVersionCheck = false;  // -d
    bool fRecoverCheck = false;  // -a
    char recoverRoot[32] = {};
};

// The end of option reading: either go on to the mode, or leave main with
// a status.
struct OptionsResult {
    bool fExit;
    int status;
};

void PrintUsage()
{
    puts("QOR updater: installs a system update from its patch directory.");
    puts("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]");
    puts(" -g: for group update");
    puts(" -v: specify an avaible volume for upgrade task.");
    puts(" -x: decompress hda1.tgz to OvriUpgrade.tar, default to mv hda1.tgz to OvriUpgrade.tar.gz");
    puts(" -d: specify an ziv@evr path and check version of system on disk.");
    puts(" -a: check the recover patch is available or not.");
    puts(" -k: execute pre/post hook");
    puts(" -f: update factory partition.");
    puts(" -b: update bios.");
}

// Option errors end the program with -1 and tell the user interface through
// the progress file.
OptionsResult OptionError()
{
    UPDTProgressSet('A', -21);
    return {true, -1};
}

// An argument that does not fit its buffer would name another volume or
// folder if it were cut, so it is refused.
template <size_t N>
bool CopyArgument(char (&dst)[N], const char *src, int option)
{
    if (strlen(src) >= N) {
        LOGE("updater: the argument of -%c is too long", option);
        return false;
    }
    snprintf(dst, N, "%s", src);
    return true;
}

// The language becomes part of the strings file's path.
bool LanguageIsValid(const char *s)
{
    for (; *s; ++s) {
        char c = *s;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The run stages onto the volume it is given: anything but a mounted data
// volume would put the system image on the root file system.
bool IsMountedVolume(const char *path)
{
    VOLUME_PATH_INFO info = {};
    if (path[0] != '/' || strchr(path + 1, '/') != nullptr || OVRIVolumePathParse(path, &info) != 1) {
        return false;
    }
    struct stat self;
    struct stat parent;
    return stat(path, &self) == 0 && S_ISDIR(self.st_mode) && stat("/", &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

// Before a run changes anything: the lock that keeps other runs out for
// its whole life, then what a run that is gone left behind.
bool RunBegin()
{
    if (UPDTRunLock() != 0) {
        return false;
    }
    OVRIBootStaleMountsClear();
    return true;
}

// -f and -b work in the directory they are given.
bool EnterGivenPatchDir()
{
    if (chdir(gPatchDir) != 0) {
        int err = errno;
        LOGE("fail to chdir, errno = %d, %s", err, strerror(err));
        return false;
    }
    return true;
}

OptionsResult ReadOptions(int argc, char **argv, RunOptions &opt)
{
    int c;
    while ((c = getopt(argc, argv, "hgxspv:ir:d:a:f:b:k:l:")) != -1) {
        switch (c) {
        case 'h':
            PrintUsage();
            return {true, 0};
        case 'g':
            gGroupUpdate = 1;
            if (gSupportEmmcBoot) {
                snprintf(gVolumePath, sizeof(gVolumePath), "%s", "/tmp");
            }
            break;
        case 'x':
            opt.fDecompress = true;
            break;
        case 's':
            opt.fSilent = true;
            break;
        case 'p':
            if (strlen(argv[0]) >= sizeof(gUpdaterPath)) {
                LOGE("updater: the program path is too long for -p");
                return OptionError();
            }
            snprintf(gUpdaterPath, sizeof(gUpdaterPath), "%s", argv[0]);
            opt.fPreCheck = true;
            break;
        case 'v':
            if (!CopyArgument(gVolumePath, optarg, c)) {
                return OptionError();
            }
            if (!IsMountedVolume(gVolumePath)) {
                LOGE("updater: -v needs a mounted volume: [%s]", gVolumePath);
                return OptionError();
            }
            break;
        case 'i':
            opt.fBackupSmall = true;
            break;
        case 'r':
            if (!CopyArgument(gVolumePath, optarg, c)) {
                return OptionError();
            }
            opt.smallUpdate = 1;
            break;
        case 'd':
            if (!CopyArgument(gVolumePath, optarg, c)) {
                return OptionError();
            }
            opt.fVersionCheck = true;
            break;
        case 'a':
            if (!CopyArgument(opt.recoverRoot, optarg, c)) {
                return OptionError();
            }
            opt.fRecoverCheck = true;
            break;
        case 'f': {
            if (!CopyArgument(gPatchDir, optarg, c)) {
                return OptionError();
            }
            if (!RunBegin()) {
                return {true, 1};
            }
            if (!EnterGivenPatchDir()) {
                return {true, 3};
            }
            int groupVerifyFailed = 0;
            return {true, UPDTFactoryUpdate(&groupVerifyFailed)};
        }
        case 'b':
            if (!CopyArgument(gPatchDir, optarg, c)) {
                return OptionError();
            }
            if (!RunBegin()) {
                return {true, 1};
            }
            if (!EnterGivenPatchDir()) {
                return {true, 3};
            }
            if (UPDTBiosUpdate() == -1) {
                LOGE("fail to upgrade BIOS");
                return {true, 21};
            }
            return {true, 0};
        case 'k':
            if (strcmp(optarg, "pre") == 0) {
                opt.hook = 1;
            } else if (strcmp(optarg, "post") == 0) {
                opt.hook = 2;
            } else {
                LOGE("updater: invalid option for -k [pre/post]");
                return OptionError();
            }
            break;
        case 'l':
            if (!LanguageIsValid(optarg)) {
                LOGE("updater: invalid language for -l");
                return OptionError();
            }
            // A cut code would name another language's strings.
            if (optarg[0] != '\0' && !CopyArgument(gLanguage, optarg, c)) {
                return OptionError();
            }
            break;
        default:
            LOGE("updater: invalid option [%c]", c);
            return OptionError();
        }
    }
    return {false, 0};
}

// Version check of the system on disk (-d), in a network installation only.
int VersionCheckOnDisk()
{
    if (!gIsNetInstall) {
        LOGE("Bad parameters: is network install: %d", 0);
        return -1;
    }
    char devPath[32] = {};
    OVRIDiskSysDevicePathGet(devPath, sizeof(devPath));
    int result = 0;
    if (UPDTMountRootPartition(devPath) != 0) {
        LOGE("fail to mount root partition at %s", kTmpRoot);
        result = 5;
    } else {
        SYSTEM_VERSION_INFO system = {};
        PATCH_VERSION_INFO patch = {};
        int err = 0;
        if (UPDTSystemVersionGet(kTmpRoot, &system, &err) != 0) {
            // No installed system to compare with.
            result = 0;
        } else if (UPDTPatchVersionGet(gVolumePath, &patch, &err) != 0 ||
                   UPDTVersionCheck(&system, &patch, gIsNetInstall, 1, &err) != 0) {
            // A failure that left no code must not read as a passed check.
            result = err > 0 ? err : -1;
        }
    }
    UPDTUnmount(kTmpRoot);
    return result;
}

// Check of the recover patch kept on the system partition (-a).
int RecoverPatchCheck(const char *root)
{
    char path[1024];
    snprintf(path, sizeof(path), "%s%s", root, "/.ovri/patch");
    if (OVRIBootVerifyPatch(path) != 0) {
        LOGE("fail to verify recover patch at %s", path);
        return -1;
    }
    return 0;
}

// A failure of the run: its exit status, the state letter it is reported
// in, and whether it asks for the rollback of the boot partition.
struct Failure {
    int status;
    char state;
    bool fRollback;
};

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
    if (stat(path, &st) != 0 || st.st_size == 0 || (st.st_mode & 0xF100) != 0x8100) {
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
    snprintf(path, sizeof(path), "%s/%s", gVolumePath, "ovrib@ckup");
    // While an install is not verified nor undone, the folder holds the only
    // whole copy of the previous boot images.
    if (UPDTBootInstallPending()) {
        LOGE("keep %s: the second boot partition is not restored", path);
        return;
    }
    int rc = OLIBCProcExec("/bin/rm", "-rf", "--", path, nullptr);
    if (rc != 0) {
        LOGE("fail to remove %s [%d]", path, rc);
    }
}

class UpgradeRun {
public:
    UpgradeRun(const RunOptions &opt, const char *program) : opt_(opt), program_(program) {}

    int Run()
    {
        if (!RunBegin()) {
            return FailureTail({1, 'A', false});
        }
        // What a run stopped by a kill or a power cut moved out of its patch
        // goes back, so that this run finds every patch whole.
        UPDTStagedMovesGiveBack();
        startDir_.reset(open(".", O_RDONLY | O_CLOEXEC));
        if (!startDir_) {
            int err = errno;
            LOGE("fail to open current directory. errno=%d, %s", err, strerror(err));
            return FailureTail({1, 'A', false});
        }
        Failure failure;
        if (!Steps(failure)) {
            return FailurePath(failure);
        }
        return Finish();
    }

private:
    // The steps up to the end of the post-action; false with the failure.
    bool Steps(Failure &failure)
    {
        if (UPDTPatchDirEnter(program_) != 0) {
            int err = errno;
            LOGE("fail to chdir, errno = %d, %s", err, strerror(err));
            failure = {3, 'A', false};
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

    bool CheckPatch(Failure &failure)
    {
        if (opt_.smallUpdate) {
            if (!SmallUpdateCheck()) {
                LOGE("fail to analyze smallupdate Unique");
                failure = {12, 'A', false};
                return false;
            }
        } else if (!gGroupUpdate) {
            int rc = UPDTAnalyze(gIsNetInstall, &patch_);
            if (rc != 0) {
                int err = errno;
                LOGE("fail to analyze, error = %d, %s", rc, strerror(err));
                failure = {rc, 'A', false};
                return false;
            }
        }
        return true;
    }

    bool PrepareCluster(Failure &failure)
    {
        if (CCCIsRunning() != 1) {
            return true;
        }
        int rc = CCCHostUpgradePrepare();
        if (rc == 0 || rc == 1) {
            return true;
        }
        int status = rc == 2 ? 56 : rc == 3 ? 58 : 57;
        LOGE("fail to analyze ccc, error = %d", status);
        failure = {status, 'A', false};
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
        if (OLIBCProcExec(path, gPatchDir, gVolumePath, nullptr, nullptr) != 0) {
            LOGE("Fail to execute %s", path);
        }
    }

    bool Flash(Failure &failure)
    {
        FLASH_OUTCOME outcome = {};
        int startDir = startDir_.release();
        UPDTFlashUpdate(opt_.smallUpdate, &startDir, &groupVerifyFailed_, &outcome);
        startDir_.reset(startDir);
        if (outcome.exitStatus != 0) {
            failure = {outcome.exitStatus, outcome.state, outcome.fRollback != 0};
            return false;
        }
        noRollback_ = 0;
        return true;
    }

    bool PostAction(Failure &failure)
    {
        UPDTProgressSet('C', 0);
        if (!gGroupUpdate) {
            if ((opt_.fBackupSmall || opt_.smallUpdate == 0) && OLIBCConfIsMinibox() == 0) {
                if (UPDTSystemMigrationBackup() != 0 && OLIBCConfSupportDualHead() == 1) {
                    LOGE("Failed to backup image");
                    failure = {61, 'C', true};
                    return false;
                }
            }
            if (opt_.smallUpdate == 0 && UPDTStagePatch(&patch_, opt_.fDecompress ? 1 : 0) != 0) {
                UPDTRemoveUpgradeFiles();
                LOGE("Fail to move/extract hda1 and packages!!");
                failure = {26, 'C', true};
                return false;
            }
        }
        UPDTProgressSet('C', 100);
        LOGE("==== Finish updater post-action ====");
        return true;
    }

    char FinishedState() const { return opt_.fSilent ? 'S' : 'R'; }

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
        Failure failure = {0, FinishedState(), false};
        if (!ReturnToStartDir(failure)) {
            return FailureTail(failure);
        }
        UPDTProgressSet(FinishedState(), 0);
        return 0;
    }

    // Back to where the run started; a failure there becomes exit status 2
    // in the state the run was in.
    bool ReturnToStartDir(Failure &failure)
    {
        bool ok = startDir_ && fchdir(startDir_.get()) == 0;
        startDir_.reset();
        if (!ok) {
            failure.status = 2;
        }
        return ok;
    }

    int FailurePath(Failure failure)
    {
        // The flash step's second opening of "." failed: there is no
        // directory to return to.
        if (!startDir_) {
            return FailureTail(failure);
        }
        bool fRemoveBackup = failure.fRollback;
        if (failure.fRollback && !noRollback_ && !gGroupUpdate) {
            // Without the partition mounted nothing was restored, so the
            // backup folder is all that is left of the old images.
            fRemoveBackup = UPDTFlashRollback() == 0;
        }
        if (fRemoveBackup) {
            RemoveBackupFolder();
        }
        ReturnToStartDir(failure);
        return FailureTail(failure);
    }

    int FailureTail(const Failure &failure)
    {
        UPDTUpgradeReasonReset();
        char text[128];
        snprintf(text, sizeof(text), "Failed to accomplish the update! (errno = %d)", failure.status);
        LOGE("%s", text);
        UPDTUpdateLogWrite(text);
        UPDTProgressSet(failure.state, -failure.status);
        return failure.status;
    }

    const RunOptions &opt_;
    const char *program_;
    ovri::UniqueFd startDir_;
    int noRollback_ = 0;
    int groupVerifyFailed_ = 0;
    PATCH_VERSION_INFO patch_ = {};
};

// Marks a network installation and lets the installer's disk settings be
// applied before anything else runs.
void DetectNetInstall()
{
    if (access("/initrd", F_OK) == 0) {
        return;
    }
    gIsNetInstall = 1;
    if (access(kDisableNcqScript, F_OK) == 0) {
        int status = system(kDisableNcqScript);
        if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            LOGE("Disable NCQ done");
        }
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

    RunOptions opt;
    OptionsResult options = ReadOptions(argc, argv, opt);
    if (options.fExit) {
        return options.status;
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
