// Logs under the boot lock's unit, "boot/boot_lock": the build names it so
// (the list of units beside the system library in the top CMakeLists.txt).

#include <errno.h>

#include "base/log.h"
#include "system/boot.h"
#include "system/internal/boot_lock_state.h"

int OVRIBootStaleMountsClear(void)
{
    using namespace ovri::boot;

    // Every mount is made under the lock and ends before its release; the
    // kernel gives the semaphore of a killed holder back, but not its mount
    // nor its count. Whatever is mounted while we hold the lock is theirs.
    if (!OVRIBootLock()) {
        return -1;
    }
    int result = 0;
    for (const char *mountPoint : {kBootMountPoint, kEfiMountPoint}) {
        if (!MountedAt(mountPoint)) {
            continue;
        }
        if (UnmountWaiting(mountPoint) != 0) {
            LOGE_IN(OVRI_SRC_NAME, "failed to unmount %s (errno:%d)", mountPoint, errno);
            result = -1;
            continue;
        }
        LOGE_IN(OVRI_SRC_NAME, "%s was left mounted by a holder that is gone; unmounted", mountPoint);
        if (WriteInstallFlag('0') != FlagWrite::kOk) {
            LOGE_IN(OVRI_SRC_NAME, "failed to dec refcnt on %s", kInstallFlag);
        }
    }
    OVRIBootUnlock();
    return result;
}
