// Reading of the updater's options.
#include "updater/updater_options.h"

#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include "system/system.h"
#include "updater/updater_run_state.h"

namespace {

// Printed only for -h, after which the run ends with UPDT_EXIT_DONE.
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

// Option errors end the program with UPDT_EXIT_ERROR; the user interface
// reads them from the progress file as status 21 in state A.
UPDTOptionsResult OptionError()
{
    UPDTProgressSet(UPDT_STATE_ANALYSIS, -UPDT_EXIT_FLASH);
    return {UPDTOptionsEnd::kExit, UPDT_EXIT_ERROR};
}

UPDTOptionsResult Exit(int status) { return {UPDTOptionsEnd::kExit, status}; }

// An argument that does not fit its buffer would name another volume or
// folder if it were cut, so it is refused.
template <size_t N>
bool CopyArgument(char (&dst)[N], const char *src, int option)
{
    // The terminator needs a byte of its own: with N of 8, a 7-character argument is copied and an
    // 8-character one refused.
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
    // Only letters, digits and underscores pass, so no '/' or '.' can reach the path; an empty
    // string passes too.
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
    // Only one path component such as "/vol1" is accepted, and the parser must return 1; a
    // directory whose device differs from that of "/" is a mount point rather than a plain folder
    // on the root file system.
    if (path[0] != '/' || strchr(path + 1, '/') != nullptr || OVRIVolumePathParse(path, &info) != 1) {
        return false;
    }
    struct stat self;
    struct stat parent;
    return stat(path, &self) == 0 && S_ISDIR(self.st_mode) && stat("/", &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

}  // namespace

UPDTOptionsResult UPDTOptionsRead(int argc, char **argv, UPDTRunOptions *pOptions)
{
    // Fields that no option touches keep whatever the caller put there; several options write the
    // globals directly.
    UPDTRunOptions &opt = *pOptions;
    int c;
    // v, r, d, a, f, b, k and l take an argument. An unknown option or a missing argument makes
    // getopt return '?', which ends in the default branch.
    while ((c = getopt(argc, argv, "hgxspv:ir:d:a:f:b:k:l:")) != -1) {
        switch (c) {
        case 'h':
            PrintUsage();
            return Exit(UPDT_EXIT_DONE);
        case 'g':
            gGroupUpdate = 1;
            // Options are handled in their order on the command line, so a later -v, -r or -d
            // overwrites this "/tmp", and this overwrites an earlier one.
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
            // The updater's own program path is recorded; a path that would be cut is refused
            // rather than shortened.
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
            // -r and -d share gVolumePath with -v, and the last of them wins. Unlike -v, neither
            // checks that the volume is mounted.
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
        case 'f':
            // -f and -b return at once with gPatchDir set, so any option after them is never read.
            if (!CopyArgument(gPatchDir, optarg, c)) {
                return OptionError();
            }
            return {UPDTOptionsEnd::kFactoryUpdate, 0};
        case 'b':
            if (!CopyArgument(gPatchDir, optarg, c)) {
                return OptionError();
            }
            return {UPDTOptionsEnd::kBiosUpdate, 0};
        case 'k':
            // Only the exact words "pre" and "post" are accepted and stored as 1 and 2.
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
    // The whole command line was read without an early end, so the caller chooses the mode from
    // the collected options.
    return {UPDTOptionsEnd::kChooseMode, 0};
}
