// Whether a patch may be installed over the system: its version record, the
// room on the system partition, the version path, the model and the room for
// the packages, and on a network installation the system already on disk.
#include "updater/updater_analyze.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <memory>

#include "base/base.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "ccc/ccc.h"
#include "system/system.h"
#include "updater/updater_run_state.h"

namespace {

constexpr char kDisk[] = "/dev/sda";

// Systems at or below this build stage the packages on a volume, so the
// volume must have room for them.
constexpr int32_t kPackageRoomBuild = 7277;
constexpr int64_t kSystemMarginKiB = 10240;
constexpr int64_t kPackageFactor = 2;
constexpr uint64_t kResizableSystemKiB = 361431;
constexpr uint64_t kPartition3MinStart = 1333331;
constexpr int64_t kResizableSectors[] = {530082, 273042};
constexpr int32_t kMajorVersionFloor = 1;

constexpr char kSystemTooSmall[] =
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default.";

// The message file is a key-value file that the user interface reads; a
// write that fails costs the user the sentence, never the result.
void ExtraMessageSet(const char *text)
{
    // The key-value writer keeps the rest of the file and its owner: what
    // another user planted under the name must not become part of it.
    UPDTStatusFileForeignRemove(UPDT_MESSAGE_FILE);
    if (OLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, "extramsg", text, "%s=\"%s\"\n") != 1) {
        LOGE("Failed to OLIBCFileSetKeyValue" OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
    }
}

// The sizes come from the patch as delivered. A negative room, or one whose
// margin or factor would not fit 64 bits, is no size at all: comparing its
// wrapped value would let any patch through.
bool ExtractSizeValid(int64_t extractSize)
{
    return extractSize >= 0 && extractSize <= INT64_MAX - kSystemMarginKiB;
}

bool PackageSizeValid(int64_t packageSize)
{
    return packageSize >= 0 && packageSize <= INT64_MAX / kPackageFactor;
}

bool PatchSizesValid(const PATCH_VERSION_INFO &patch)
{
    const struct {
        const char *key;
        int64_t value;
        bool valid;
    } sizes[] = {
        {"extractsize", patch.extractsize, ExtractSizeValid(patch.extractsize)},
        {"packageextractsize", patch.packageextractsize, PackageSizeValid(patch.packageextractsize)},
        {"indexdbextractsize", patch.indexdbextractsize, patch.indexdbextractsize >= 0},
        {"ovrihdpackimgextractsize", patch.ovrihdpackimgextractsize, patch.ovrihdpackimgextractsize >= 0},
    };
    for (const auto &size : sizes) {
        if (!size.valid) {
            LOGE("bad %s of patch in [%s]: %lld", size.key, gPatchDir, static_cast<long long>(size.value));
            return false;
        }
    }
    return true;
}

// Size of the RAID array in KiB; false (logged) when it cannot be learned.
bool RaidSizeKiB(uint64_t *pKiB)
{
    ovri::UniqueFd fd(open(ovri::hw::kRaidSystemDevice, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        LOGE("Failed to open [%s]", ovri::hw::kRaidSystemDevice);
        return false;
    }
    uint64_t bytes = 0;
    if (ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
        LOGE("Failed to ioctl get size [BLKGETSIZE64]");
        return false;
    }
    *pKiB = bytes >> 10;
    return true;
}

// Size of partition 1 of the disk in KiB, counting a resizable partition at
// the size it will be given; false (logged) when it cannot be learned.
bool DiskSystemSizeKiB(uint64_t *pKiB)
{
    uint64_t start = 0;
    uint64_t type = 0;
    int64_t sectors = OVRIDiskPartitionInfoGet(1, kDisk, &start, &type);
    if (sectors < 0) {
        LOGE("RCPartitionConfigs(/dev/sda1) failed");
        return false;
    }
    *pKiB = UPDTSystemPartitionResizable(sectors) == 1 ? kResizableSystemKiB : static_cast<uint64_t>(sectors) >> 1;
    return true;
}

// A program's exit status the way a shell command line reports it: 255 when
// it could not be run to its end.
int RunStatus(const char *path, int flags, const char *arg1, const char *arg2, const char *arg3)
{
    int rc = OLIBCProcExecl(path, flags, arg1, arg2, arg3, nullptr);
    return rc < 0 ? 255 : rc;
}

// mkdir's own output is of no use to anyone (OLIBC_FORK_TOOL); mount's
// complaint is left on the updater's standard error for whoever reads it,
// so mount alone keeps the updater's streams.
constexpr int kMountFlags = OLIBC_FORK_TOOL & ~OLIBC_FORK_STDIO_NULL;

struct FSInfoDeleter {
    void operator()(FS_INFO *info) const { OVRIFSInfoFree(info); }
};

// The device mounted at the mount point is exactly this one.
bool MountedThere(const char *szDevPath, const char *mountPoint)
{
    FS_INFO *raw = nullptr;
    OVRIFSInfoGet(mountPoint, &raw);
    std::unique_ptr<FS_INFO, FSInfoDeleter> info(raw);
    return info && strcmp(info->szDevice, szDevPath) == 0;
}

// Step of a dotted version: the component at p, cut at its '.', and where
// the text goes on after it (null when it had no '.').
struct VersionComponent {
    long long value;
    char *next;
};

VersionComponent NextComponent(char *p)
{
    char *dot = strchr(p, '.');
    if (dot) {
        *dot = '\0';
    }
    long long value = strtoll(p, nullptr, 10);
    if (value == 0) {
        if (strcasecmp(p, "alpha") == 0) {
            value = -30;
        } else if (strcasecmp(p, "beta") == 0) {
            value = -20;
        } else if (strcasecmp(p, "rc") == 0) {
            value = -10;
        }
    }
    return {value, dot ? dot + 1 : nullptr};
}

}  // namespace

int UPDTVersionCheck(const SYSTEM_VERSION_INFO *pSystem, const PATCH_VERSION_INFO *pPatch, int isNetInstall,
                     int onDisk, int *pErr)
{
    if (!pSystem || !pPatch || !pErr) {
        LOGE("bad parameters");
        return -1;
    }
    if (pSystem->majorversion <= kMajorVersionFloor || pPatch->majorversion <= kMajorVersionFloor) {
        LOGE("orgMajorVersion=%d, patch version: %d", pSystem->majorversion, pPatch->majorversion);
        *pErr = UPDT_EXIT_MAJOR_VERSION;
        return -1;
    }
    if (!isNetInstall && pSystem->buildnumber <= kUpdtFloorBuild) {
        LOGE("orgQORVersion=%d", pSystem->version);
        char text[64];
        snprintf(text, sizeof(text), "Please upgrade to QOR %s first.", UPDTFloorRelease(pSystem));
        ExtraMessageSet(text);
        *pErr = UPDT_EXIT_SYSTEM_TOO_OLD;
        return -1;
    }
    // An installer may put the same build on again; a running system only
    // takes a newer one.
    bool allowEqual = isNetInstall || onDisk;
    LOGE("orgBuildNumber = %d, newBuildNumber=%d", pSystem->buildnumber, pPatch->buildnumber);
    if (allowEqual ? pPatch->buildnumber < pSystem->buildnumber : pPatch->buildnumber <= pSystem->buildnumber) {
        *pErr = UPDT_EXIT_BUILD_ORDER;
        return -1;
    }
    char line[1024];
    if (pSystem->productversion[0] != '\0') {
        snprintf(line, sizeof(line), "Upgrade from version %.32s.%d to version %.32s.%d", pSystem->productversion,
                 pSystem->buildnumber, pPatch->productversion, pPatch->buildnumber);
    } else {
        snprintf(line, sizeof(line), "Upgrade from version %d.%d.%d.%d to version %.32s.%d", pSystem->majorversion,
                 pSystem->minorversion, pSystem->buildphase, pSystem->buildnumber, pPatch->productversion,
                 pPatch->buildnumber);
    }
    UPDTUpdateLogWrite(line);
    return 0;
}

int UPDTSystemPartitionResizable(int64_t sectors)
{
    uint64_t start = 0;
    uint64_t type = 0;
    if (OVRIDiskPartitionInfoGet(3, kDisk, &start, &type) < 0) {
        LOGE("RCPartitionConfigs(/dev/sda3) failed");
        return 0;
    }
    if (start <= kPartition3MinStart) {
        LOGE("System Partition is not resizeable. (%llu)", static_cast<unsigned long long>(start));
        return 0;
    }
    for (int64_t resizable : kResizableSectors) {
        if (sectors == resizable) {
            return 1;
        }
    }
    return 0;
}

int UPDTSystemPartitionSizeCheck(int64_t extractSize)
{
    if (!ExtractSizeValid(extractSize)) {
        LOGE("System Partition is not sufficient. (extract size %lld)", static_cast<long long>(extractSize));
        return 0;
    }
    const uint64_t need = static_cast<uint64_t>(extractSize + kSystemMarginKiB);
    uint64_t sizeKiB = 0;
    if (!(OLIBCConfSupportRaid() ? RaidSizeKiB(&sizeKiB) : DiskSystemSizeKiB(&sizeKiB))) {
        return 0;
    }
    if (sizeKiB < need) {
        LOGE("System Partition is not sufficient. (%lu < %lld)", static_cast<unsigned long>(sizeKiB),
             static_cast<long long>(need));
        return 0;
    }
    return 1;
}

int UPDTMountRootPartition(const char *szDevPath)
{
    if (!szDevPath) {
        LOGE("bad parameters");
        return 255;
    }
    int rc = RunStatus(OVRI_TOOL_MKDIR, OLIBC_FORK_TOOL, "-p", "--", UPDT_TMP_ROOT);
    if (rc != 0) {
        LOGE("fail to make directory :%s", UPDT_TMP_ROOT);
        return rc;
    }
    if (MountedThere(szDevPath, UPDT_TMP_ROOT)) {
        LOGE("already mounted. dev=%s, path=%s", szDevPath, UPDT_TMP_ROOT);
        return 0;
    }
    rc = RunStatus(OVRI_TOOL_MOUNT, kMountFlags, "--", szDevPath, UPDT_TMP_ROOT);
    if (rc != 0) {
        LOGE("mount root partition failed. devPath=%s, path=%s", szDevPath, UPDT_TMP_ROOT);
        return rc;
    }
    return 0;
}

void UPDTRootPartitionStaleUnmount(void)
{
    char devPath[32] = {};
    OVRIDiskSysDevicePathGet(devPath, sizeof(devPath));
    if (devPath[0] == '\0' || !MountedThere(devPath, UPDT_TMP_ROOT)) {
        return;
    }
    // A run mounts the system partition there only for the length of a step
    // and one run goes at a time: a mount found before the run has begun is
    // what a run that did not end left.
    if (UPDTUnmount(UPDT_TMP_ROOT) != 0) {
        LOGE("failed to unmount %s left mounted by a run that did not end", UPDT_TMP_ROOT);
        return;
    }
    LOGE("%s was left mounted by a run that did not end; unmounted", UPDT_TMP_ROOT);
}

namespace {

// The package-room test; kName is the name its log lines give.
int PackageRoomCheck(const PATCH_VERSION_INFO *pPatch, const char *kName)
{
    if (!pPatch || !PackageSizeValid(pPatch->packageextractsize)) {
        LOGE("bad parameters");
        LOGE("%s, err=%d", kName, -1);
        return -1;
    }
    const uint64_t need = static_cast<uint64_t>(pPatch->packageextractsize * kPackageFactor);

    // The enumeration may move the list to a bigger block: whatever block
    // it ends in is the one freed.
    OLIBC_STR_LIST *list = OLIBCListAlloc(1024);
    if (!list) {
        LOGE("%s, err=%d", kName, -1);
        return -1;
    }
    auto freeList = ovri::ScopeExit([&list] { OLIBCListFree(list); });
    const FS_PATH_FILTER filter = {"/volume", FS_PATH_FILTER_RW};
    if (OVRIFSPathEnum(&filter, &list) < 0) {
        LOGE("Failed to enumerate file system path, errno=%d \n", OLIBCErrorGetCode());
        LOGE("%s, err=%d", kName, -1);
        return -1;
    }

    const int count = list->nItem;
    int external = 0;
    bool pass = false;
    for (int i = 0; i < count && !pass; ++i) {
        const char *mountPoint = OLIBCListGet(list, i);
        VOLUME_PATH_INFO info = {};
        OVRIVolumePathParse(mountPoint, &info);
        if (info.volType != VOLUME_TYPE_INTERNAL) {
            ++external;
            continue;
        }
        uint64_t freeKiB = OVRIFSGetFSAvailSize(mountPoint) >> 10;
        pass = freeKiB > need;
    }
    // Packages go on an internal volume only; with none mounted they are
    // left where they are and need no room.
    if (external == count) {
        pass = true;
    }
    if (count != external) {
        LOGE("[%s] Find [%d] internal volume, external volume count= [%d]", kName, count, external);
    }
    if (!pass) {
        char text[256];
        snprintf(text, sizeof(text),
                 "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.",
                 static_cast<double>((need >> 10) + 1));
        ExtraMessageSet(text);
    }
    LOGE("%s, err=%d", kName, pass ? 0 : -1);
    return pass ? 0 : -1;
}

}  // namespace

int CheckPackageSize(const PATCH_VERSION_INFO *pPatch)
{
    return PackageRoomCheck(pPatch, "CheckPackageSize");
}

int CheckPackageSizeFullVolume(const PATCH_VERSION_INFO *pPatch)
{
    return PackageRoomCheck(pPatch, "CheckPackageSizeFullVolume");
}

int UPDTAnalyze(int isNetInstall, PATCH_VERSION_INFO *pPatch)
{
    // The installer's disk must be free again whatever the analysis found,
    // for the steps that mount it next.
    auto unmount = ovri::ScopeExit([isNetInstall] {
        if (isNetInstall) {
            UPDTUnmount(UPDT_TMP_ROOT);
        }
    });
    if (!pPatch) {
        LOGE("bad parameters");
        return UPDT_EXIT_PATCH_VERSION;
    }
    memset(pPatch, 0, sizeof(*pPatch));
    int err = 0;
    if (UPDTPatchVersionGet(gPatchDir, pPatch, &err) != 0) {
        // The user is told which file of the patch was refused as a link;
        // any other fault of the file is the patch's own and is only logged.
        char path[512];
        struct stat st;
        snprintf(path, sizeof(path), "%s/%s", gPatchDir, "VERSION");
        if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
            char text[640];
            snprintf(text, sizeof(text), "The update file %s is a symbolic link and cannot be used.", path);
            ExtraMessageSet(text);
        }
        return err > 0 ? err : UPDT_EXIT_PATCH_VERSION;
    }
    if (!PatchSizesValid(*pPatch)) {
        return UPDT_EXIT_PATCH_VERSION;
    }
    if (!UPDTSystemPartitionSizeCheck(pPatch->extractsize)) {
        ExtraMessageSet(kSystemTooSmall);
        return UPDT_EXIT_INSTALL;
    }
    SYSTEM_VERSION_INFO system = {};
    if (UPDTSystemVersionGet("/", &system, &err) != 0) {
        return err > 0 ? err : UPDT_EXIT_SYSTEM_VERSION;
    }
    if (UPDTVersionCheck(&system, pPatch, isNetInstall, 0, &err) != 0) {
        return err;
    }
    if (strncasecmp(system.unique, pPatch->unique, 128) != 0) {
        LOGE("Org Unique = [%s], New Unique=[%s]", system.unique, pPatch->unique);
        return UPDT_EXIT_UNIQUE_MISMATCH;
    }
    if (system.buildnumber <= kPackageRoomBuild && CheckPackageSize(pPatch) != 0) {
        return UPDT_EXIT_INSTALL;
    }
    if (!isNetInstall) {
        return 0;
    }
    char devPath[32] = {};
    OVRIDiskSysDevicePathGet(devPath, sizeof(devPath));
    if (UPDTMountRootPartition(devPath) != 0) {
        LOGE("fail to mount root partition at %s", UPDT_TMP_ROOT);
        return UPDT_EXIT_ROOT_MOUNT;
    }
    // A disk without a readable system has nothing to compare with.
    SYSTEM_VERSION_INFO disk = {};
    if (UPDTSystemVersionGet(UPDT_TMP_ROOT, &disk, &err) != 0) {
        return 0;
    }
    if (UPDTVersionCheck(&disk, pPatch, isNetInstall, 1, &err) != 0) {
        return err;
    }
    return 0;
}

int UPDTVersionStringCompare(const char *szVersion1, const char *szVersion2)
{
    if (!szVersion1 || !szVersion2) {
        return 0;
    }
    if (szVersion1[0] == '\0' && szVersion2[0] != '\0') {
        return -1;
    }
    if (szVersion1[0] != '\0' && szVersion2[0] == '\0') {
        return 1;
    }
    char first[32];
    char second[32];
    snprintf(first, sizeof(first), "%s", szVersion1);
    snprintf(second, sizeof(second), "%s", szVersion2);
    char *p1 = first;
    char *p2 = second;
    for (;;) {
        VersionComponent c1 = NextComponent(p1);
        VersionComponent c2 = NextComponent(p2);
        if (c1.value != c2.value) {
            return c1.value > c2.value ? 1 : -1;
        }
        const bool firstGoesOn = c1.next && *c1.next != '\0';
        const bool secondGoesOn = c2.next && *c2.next != '\0';
        if (firstGoesOn) {
            if (!c2.next) {
                return 1;
            }
        } else if (!secondGoesOn) {
            return 0;
        } else if (!c1.next) {
            return -1;
        }
        // A '.' with nothing after it counts as a component of 0.
        p1 = c1.next;
        p2 = c2.next;
    }
}
