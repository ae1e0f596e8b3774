// The boot loader on the factory partition, its verification and retries,
// and the BIOS flash. The patch's files are taken from the current directory.
#include "updater/updater_factory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/atomic_replace.h"
#include "base/base.h"
#include "base/log.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/updater_checksum_lines.h"
#include "updater/updater_file_copy.h"
#include "updater/updater_private_dir.h"
#include "updater/updater_run_state.h"

namespace {

using ovri::boot::kBootMountPoint;

constexpr char kEfiDir[] = "EFI/boot/";
constexpr char kLoader[] = "OvriBootLoader.efi";
constexpr char kOldLoader[] = "grub.oldmodel";
constexpr char kGrubVer[] = "GRUB_VER";
constexpr char kGrubVerKey[] = "GRUB_VERSION";
constexpr char kCksum[] = OVRICKSUM_LIST_NAME;

constexpr int kFloorOldModel = 7173;
constexpr int kFloor = 5566;
// Versions that can never call for a rewrite: an installed one that cannot
// be known, and a patch's that cannot be known.
constexpr int kInstalledUnknown = 9999;
constexpr int kPatchUnknown = -1;
constexpr int kAttempts = 5;

constexpr char kFlashTool[] = "H2OFFT-Lx64";
constexpr char kBiosImage[] = "bios.ROM";
constexpr char kFlashSettings[] = "platform.ini";
constexpr char kIsflModule[] = "/lib/modules/isfl_drv_x64.ko";
constexpr char kLfddModule[] = "/lib/modules/lfdd_drv.ko";

bool Exists(const char *path)
{
    return access(path, F_OK) == 0;
}

// The folder of the loader set on the mounted factory partition.
std::string LoaderDir()
{
    return std::string(kBootMountPoint) + "/" + kEfiDir;
}

// "/bin/cp" with its options (or none), in the patch directory: cp's exit
// status, -1 when it could not be run to its end.
int Copy(const char *options, const char *source, const char *target)
{
    // cp would wait for ever on a FIFO, copy a device without end and read
    // any file through a link; a missing file is cp's own to report.
    struct stat st;
    if (lstat(source, &st) == 0 && !UPDTIsRegularFile(source)) {
        return -1;
    }
    if (!options) {
        return OLIBCProcExecl(OVRI_TOOL_CP, OLIBC_FORK_TOOL_IN_CWD, "--", source, target, nullptr);
    }
    return OLIBCProcExecl(OVRI_TOOL_CP, OLIBC_FORK_TOOL_IN_CWD, options, "--", source, target, nullptr);
}

// The boot-loader version a version file records: 1 to 99, else `unknown`.
// False when the file cannot be read (the version is `unknown` then too).
bool GrubVersionGet(const char *path, int unknown, int *pVersion)
{
    char value[1024];
    *pVersion = unknown;
    int rc = OLIBCFileGetKeyValue(path, kGrubVerKey, value, sizeof(value), 0);
    if (rc < 0) {
        return false;
    }
    if (rc > 0) {
        long version = strtol(value, nullptr, 10);
        if (version >= 1 && version <= 99) {
            *pVersion = static_cast<int>(version);
        }
    }
    return true;
}

// An empty version file is what a write cut short leaves.
bool GrubVersionFileEmpty(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// With the factory partition mounted: whether the mount had to repair its
// file system first. A repair may have dropped any file of the loader set,
// so the set is written again whatever the versions say; until then the
// version file must not vouch for it. It is emptied, on the disk before the
// run goes on, which every later run reads as unreadable: a run stopped
// before the rewrite leaves it to the next.
bool RepairedNoted(const ovri::boot::Mount &boot1)
{
    if (!boot1.repaired()) {
        return false;
    }
    LOGE("factory partition was repaired; its boot loader is written again");
    char path[128];
    snprintf(path, sizeof(path), "%s/%s", kBootMountPoint, kGrubVer);
    struct stat st = {};
    st.st_mode = 0644;
    st.st_uid = geteuid();
    st.st_gid = getegid();
    ovri::file::TempFile empty;
    if (empty.create(path) != 0 || empty.commit(path, st) != 0) {
        LOGE("failed to clear %s", path);
    }
    return true;
}

// The boot-loader version installed on the factory partition. A partition
// without a version file is given the patch's first, so that the versions
// compare equal and only the build floor can call for a rewrite.
//
// A partition that cannot be mounted, one that had to be repaired, or a
// version file that cannot be read (*pfUnreadable) is never taken for an
// installed loader that is up to date: it may be the half-written one of a
// run that was stopped.
int InstalledGrubVersion(bool *pfUnreadable)
{
    int version = kInstalledUnknown;
    *pfUnreadable = true;
    ovri::boot::Mount boot1 = ovri::boot::MountPartition(ovri::boot::Partition::kFirst);
    if (!boot1) {
        LOGE("Failed to mount factory partition");
    } else if (!RepairedNoted(boot1)) {
        *pfUnreadable = false;
        char path[128];
        snprintf(path, sizeof(path), "%s/%s", kBootMountPoint, kGrubVer);
        bool fHaveFile = true;
        if (!Exists(path)) {
            LOGE("GRUB version file %s does not exist", path);
            if (!Exists(kGrubVer)) {
                LOGE("new GRUB version file does not exist");
                fHaveFile = false;
            } else {
                UPDTFileCopyWhole(kGrubVer, path);
            }
        }
        // The loader beside an empty version file may be of any version.
        if (fHaveFile && (!GrubVersionGet(path, kInstalledUnknown, &version) || GrubVersionFileEmpty(path))) {
            LOGE("Failed to get old GRUB version");
            *pfUnreadable = true;
        }
    }
    // Also after a failed mount: the unmount is harmless then.
    boot1.unmount();
    return version;
}

// Writes the lines of the patch's checksum list that name the loader to a
// new file. Answers as grep does: 0 lines written, 1 no line names it, 2 the
// list could not be read or the lines not written.
int ChecksumLinesSelect(const char *loader, const char *out)
{
    std::string selected;
    int rc = UPDTChecksumLinesSelect(kCksum, loader, &selected);
    if (rc != 0) {
        return rc;
    }
    ovri::UniqueFile lines(fopen(out, "wxe"));
    if (!lines) {
        return 2;
    }
    if (fwrite(selected.data(), 1, selected.size(), lines.get()) != selected.size() || lines.close() != 0) {
        return 2;
    }
    return 0;
}

// Puts the loader and its checksum line into the partition's "EFI/boot/",
// then the patch's version file at the top: 1, or -1 at the first failure.
// *pfWrote tells whether the partition may have been changed.
int LoaderRewrite(const char *loader, bool fOldModel, bool *pfWrote)
{
    // The loader's checksum lines pass through a folder of their own.
    UPDTPrivateDir tmp;
    if (!tmp.make()) {
        LOGE("Failed to get checksum, Error[%d]", 2);
        return -1;
    }
    char lines[1024];
    snprintf(lines, sizeof(lines), "%s/%s.boot1", tmp.path(), kCksum);
    int rc = ChecksumLinesSelect(loader, lines);
    if (rc != 0) {
        LOGE("Failed to get checksum, Error[%d]", rc);
        return -1;
    }
    if (fOldModel) {
        // The old models' loader is installed under the ordinary name, so
        // its line must name that file.
        rc = OLIBCFileReplaceSubStr(lines, kOldLoader, kLoader);
        if (rc < 0) {
            LOGE("Failed to get checksum at replace step, Error[%d]", (rc >> 8) & 0xFF);
            return -1;
        }
    }

    *pfWrote = true;
    char target[1024];
    snprintf(target, sizeof(target), "%s/%s", kBootMountPoint, kEfiDir);
    OLIBCProcExec(OVRI_TOOL_MKDIR, "-p", "--", target, nullptr);
    // Each file is put in place whole and on the disk before the next one
    // is written, so that a kill or a power cut leaves every file either as
    // it was or new, and never a version file newer than the loader.
    snprintf(target, sizeof(target), "%s/%s%s", kBootMountPoint, kEfiDir, kLoader);
    // The messages keep the copy tool's failure code, 1, that they have
    // always given.
    if (UPDTFileCopyWhole(loader, target) != 0) {
        LOGE("Failed to update GRUB, Error[%d]", 1);
        return -1;
    }
    snprintf(target, sizeof(target), "%s/%s%s", kBootMountPoint, kEfiDir, kCksum);
    if (UPDTFileCopyWhole(lines, target) != 0) {
        LOGE("Failed to update checksum, Error[%d]", 1);
        return -1;
    }
    // The version goes last: a partition that records the patch's version
    // holds the patch's loader.
    snprintf(target, sizeof(target), "%s/%s", kBootMountPoint, kGrubVer);
    UPDTFileCopyWhole(kGrubVer, target);
    return 1;
}

// With the factory partition mounted: what a run stopped while it wrote the
// loader set left beside its files.
void LeftoversRemove()
{
    static const char *const kTop[] = {kGrubVer, nullptr};
    static const char *const kEfi[] = {kLoader, kCksum, nullptr};
    UPDTTempLeftoversRemove(kBootMountPoint, kTop);
    UPDTTempLeftoversRemove(LoaderDir().c_str(), kEfi);
}

// With the factory partition mounted: whether its loader set verifies
// against the set's own list. The version file says only what the set was
// given; a repair run by hand, or a run killed after its own repair and
// before it emptied the version file, leaves a set gone or damaged under a
// version that still names the patch's.
bool LoaderSetVerifies()
{
    const std::string dir = LoaderDir();
    if (OvricksumDirVerify(dir.c_str()) == 0) {
        return true;
    }
    LOGE("%s does not verify against its list", dir.c_str());
    return false;
}

// The boot-loader update; fForce rewrites whatever the versions say.
int GrubUpdate(bool fForce, bool *pfWrote)
{
    *pfWrote = false;
    // The version file read through a link would put any file of the
    // appliance onto the partition as the loader's version, and a loader or
    // list read through one any file as the loader.
    for (const char *name : {kLoader, kOldLoader, kGrubVer, kCksum}) {
        if (UPDTPatchLinkRefused(name)) {
            return -1;
        }
    }
    const bool fHaveLoader = Exists(kLoader);
    if (!fHaveLoader) {
        LOGE("GRUB upgrade needed file %s does not exist", kLoader);
    }
    char hwVersion[32];
    if (OVRIHWVersionGet(hwVersion, sizeof(hwVersion)) != 0) {
        LOGE("Failed to get HW version");
        return 0;
    }
    hwVersion[sizeof(hwVersion) - 1] = '\0';
    const bool fOldModel = strcmp(hwVersion, "NV300+") == 0 || strcmp(hwVersion, "NX5510rp+") == 0;
    const long buildFloor = fOldModel ? kFloorOldModel : kFloor;
    const char *loader = fOldModel ? kOldLoader : kLoader;

    char build[1024] = "";
    if (OLIBCFileGetKeyValue(ovri::conf::kVersionPath, "buildnumber", build, sizeof(build), 0) < 0) {
        LOGE("Failed to get build number");
        return 0;
    }

    // Without the loader in the patch only the build floor can call for a
    // rewrite: no patch version reaches this.
    bool fUnreadable = false;
    const int installed = fHaveLoader ? InstalledGrubVersion(&fUnreadable) : kFloor;
    int patch = kPatchUnknown;
    if (!Exists(kGrubVer)) {
        LOGE("GRUB version file does not exist");
    } else {
        GrubVersionGet(kGrubVer, kPatchUnknown, &patch);
    }
    const long buildNumber = strtol(build, nullptr, 10);

    ovri::boot::Mount boot1 = ovri::boot::MountPartition(ovri::boot::Partition::kFirst);
    if (!boot1) {
        LOGE("Failed to mount factory partition");
        return -1;
    }
    const bool fRepaired = RepairedNoted(boot1);
    LeftoversRemove();
    bool fRewrite = fForce || fRepaired || buildNumber < buildFloor || patch > installed || fUnreadable;
    // Checked only when nothing else calls for the rewrite, which is
    // verified afterwards anyway. A patch without a loader has nothing to
    // put in place of a set that fails: the log is all it can give.
    if (!fRewrite && !LoaderSetVerifies()) {
        fRewrite = fHaveLoader;
    }
    return fRewrite ? LoaderRewrite(loader, fOldModel, pfWrote) : 0;
}

// The flash tool with its modules and device nodes; the modules are
// unloaded by the caller on every way out.
int BiosFlash()
{
    struct utsname uts;
    if (uname(&uts) != 0) {
        LOGE("fail to get architecture type");
        return -1;
    }
    if (!Exists(kIsflModule) || !Exists(kLfddModule)) {
        const char *isfl = "isfl_drv_x64.ko";
        const char *lfdd = "lfdd_drv.ko";
        if (strstr(uts.release, "3.2.40")) {
            isfl = "isfl_drv_x64_3_2_40.ko";
            lfdd = "lfdd_drv_3_2_40.ko";
        } else {
            LOGE("Can't find correct isfl and lfdd driver, insert current isfl and lfdd");
        }
        if (Copy(nullptr, isfl, kIsflModule) != 0 || Copy(nullptr, lfdd, kLfddModule) != 0) {
            LOGE("driver module copy fail");
            return -1;
        }
    }
    if (!Exists(kFlashSettings) || !Exists(kFlashTool) || !Exists(kIsflModule) || !Exists(kLfddModule)) {
        LOGE("Bios upgrade needed file is not exist");
        return -1;
    }
    // The tool runs, and reads its image and settings, by these names.
    for (const char *name : {kFlashSettings, kFlashTool, kBiosImage}) {
        if (UPDTPatchLinkRefused(name)) {
            return -1;
        }
    }
    if (mknod("/dev/mem", S_IFCHR | 0640, makedev(1, 1)) != 0 && errno != EEXIST) {
        LOGE("fail to mknod /dev/mem, errno=%d", errno);
        return -1;
    }
    if (mknod("/dev/isfl", S_IFCHR | 0640, makedev(100, 0)) != 0 && errno != EEXIST) {
        LOGE("fail to mknod /dev/isfl, errno=%d", errno);
        return -1;
    }
    if (OLIBCProcExec(OVRI_TOOL_INSMOD, kIsflModule, nullptr, nullptr, nullptr) != 0 ||
        OLIBCProcExec(OVRI_TOOL_INSMOD, kLfddModule, nullptr, nullptr, nullptr) != 0) {
        LOGE("insert module failed!");
        return -1;
    }

    // The tool runs from the patch directory with the caller's streams, as
    // a command line typed there would, but without a shell.
    char tool[4096];
    char command[4096];
    snprintf(tool, sizeof(tool), "./%s", kFlashTool);
    snprintf(command, sizeof(command), "./%s %s -BIOS -ALL -N", kFlashTool, kBiosImage);
    int rc = OLIBCProcExecl(tool, OLIBC_FORK_CLOSE_LOCKS, kBiosImage, "-BIOS", "-ALL", "-N", nullptr);
    // 5 and 7 are the tool's own ways of saying the image is in place.
    if (rc == 0 || rc == 5 || rc == 7) {
        return 0;
    }
    OLIBC_ERR_SET(OLIBC_ERR_SYSTEM);
    LOGE("%s failed!", command);
    return -1;
}

}  // namespace

int UPDTGrubUpdate(void)
{
    bool fWrote;
    return GrubUpdate(false, &fWrote);
}

int OVRIFactoryVerifyPatch(int what)
{
    if (what == 0) {
        LOGE_IN(__func__, "invalid parameters.");
        return -1;
    }
    if ((what & 1) && OvricksumDirVerify(LoaderDir().c_str()) != 0) {
        LOGE_IN(__func__, "fail to verify checksum.");
        return -1;
    }
    if (what >= 2 && OvricksumDirVerify(kBootMountPoint) != 0) {
        LOGE_IN(__func__, "fail to verify checksum.");
        return -1;
    }
    return 0;
}

int UPDTFactoryUpdate(int *pGroupVerifyFailed)
{
    int result = 0;
    if (!pGroupVerifyFailed) {
        LOGE("Error parameter");
        result = UPDT_EXIT_FLASH;
    } else {
        *pGroupVerifyFailed = 0;
        // Set once an attempt has changed the partition and cleared only by
        // a verification that passed: until then no attempt may report the
        // partition done, and each one rewrites the loader, since the
        // version file that the failed attempt left would otherwise make it
        // look up to date.
        bool fUnverified = false;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            bool fWrote = false;
            int rc = GrubUpdate(fUnverified, &fWrote);
            fUnverified = fUnverified || fWrote;
            if (rc == 0 && !fUnverified) {
                result = 0;
                break;
            }
            if (rc < 0) {
                LOGI("failed to update factory partition, retry %d", attempt);
                result = rc;
                continue;
            }
            ovri::boot::Mount boot1 = ovri::boot::MountPartition(ovri::boot::Partition::kFirst);
            if (!boot1) {
                LOGE("Failed to mount factory partition");
                result = UPDT_EXIT_FLASH;
                continue;
            }
            int verified = OVRIFactoryVerifyPatch(rc > 0 ? rc : 1);
            boot1.unmount();
            if (verified == 0) {
                result = 0;
                break;
            }
            LOGE("failed to verify images, retry %d", attempt);
            result = UPDT_EXIT_FLASH;
            if (gGroupUpdate) {
                *pGroupVerifyFailed = 1;
                break;
            }
        }
    }
    // A mount whose owner could not let it go is still held under the lock:
    // one more try before the run goes on.
    ovri::boot::MountLeftBehind(ovri::boot::Partition::kFirst).unmount();
    return result;
}

int UPDTBiosUpdate(void)
{
    int result = BiosFlash();
    OLIBCProcExec(OVRI_TOOL_RMMOD, "isfl_drv", nullptr, nullptr, nullptr);
    OLIBCProcExec(OVRI_TOOL_RMMOD, "lfdd_drv", nullptr, nullptr, nullptr);
    return result;
}
