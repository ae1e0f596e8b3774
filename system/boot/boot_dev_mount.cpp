#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "base/file.h"
#include "base/log.h"
#include "base/proc.h"
#include "base/tool_paths.h"
#include "system/boot.h"
#include "system/internal/boot_lock_state.h"
#include "system/system.h"

// Every boot-lock message names the lock's own unit, whichever operation of
// it logs, so that one pattern finds them all in the log. The build gives
// this file that name, "boot/boot_lock", from the list of units beside the
// system library in the top CMakeLists.txt.

namespace {

// Someone who plants anew each time the name is freed costs a round; after
// a few the mount gives up.
constexpr int kMountPointRounds = 4;

// The mount point lies in a folder anyone may write: a link there would
// send the boot partition wherever its owner wants, a FIFO or a file would
// stop every mount, a user's folder would keep what the partition shows
// within the user's reach. What stands there and is not root's own folder
// is treated as at the status files' names: never followed, a folder moved
// aside whole, anything else removed. Root's own folder then cannot be
// replaced under the sticky bit.
bool MountPointReady(const char *szMountPoint)
{
    bool fMkdirFailed = false;
    for (int round = 0; round < kMountPointRounds; ++round) {
        struct stat st;
        if (lstat(szMountPoint, &st) == 0) {
            if (S_ISDIR(st.st_mode) && st.st_uid == 0) {
                return true;
            }
            if (OLIBCFileNameClear(szMountPoint) != 0) {
                break;
            }
            continue;
        }
        if (errno != ENOENT) {
            break;
        }
        fMkdirFailed = OLIBCProcExec(OVRI_TOOL_MKDIR, "-p", "--", szMountPoint, nullptr) != 0;
    }
    if (fMkdirFailed) {
        LOGE_IN(OVRI_SRC_NAME, "failed to mkdir.");
    } else {
        LOGE_IN(OVRI_SRC_NAME, "mount point %s is not a directory owned by root", szMountPoint);
    }
    return false;
}

}  // namespace

int OVRIBootDevMount(const char *szDevice, const char *szMountPoint)
{
    ovri::boot::LastMountRepaired() = false;
    if (szDevice == nullptr || szMountPoint == nullptr) {
        return -1;
    }
    if (!MountPointReady(szMountPoint)) {
        return -1;
    }

    // A file system that a power cut left half written refuses renames
    // onto its damaged names for ever: it is repaired before it is mounted.
    switch (OVRIBootDevRepair(szDevice)) {
    case OVRI_BOOT_REPAIR_BUSY:
        // Mounted or in use: as the mount itself answers a busy device.
        return -1;
    case OVRI_BOOT_REPAIR_FAILED:
        LOGE_IN(OVRI_SRC_NAME, "failed to mount boot device %s %s: its file system cannot be repaired", szDevice,
                szMountPoint);
        return -1;
    case OVRI_BOOT_REPAIR_DONE:
        ovri::boot::LastMountRepaired() = true;
        break;
    default:
        break;
    }

    if (mount(szDevice, szMountPoint, "ext2", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    // Busy means mounted already or in use: another file system type would
    // not change that.
    if (errno == EBUSY) {
        return -1;
    }
    if (mount(szDevice, szMountPoint, "vfat", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    if (errno != EBUSY) {
        LOGE_IN(OVRI_SRC_NAME, "failed to mount boot device %s %s (errno:%d)", szDevice, szMountPoint, errno);
    }
    return -1;
}
