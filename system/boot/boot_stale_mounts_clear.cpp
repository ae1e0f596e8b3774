// Logs under the boot lock's unit, "boot/boot_lock": the build names it so
// (the list of units beside the system library in the top CMakeLists.txt).

#include <errno.h>
#include <syslog.h>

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
            syslog(LOG_ERR, "%s(%d): failed to unmount %s (errno:%d)", OVRI_SRC_NAME, __LINE__, mountPoint, errno);
            result = -1;
            continue;
        }
        syslog(LOG_ERR, "%s(%d): %s was left mounted by a holder that is gone; unmounted", OVRI_SRC_NAME,
               __LINE__, mountPoint);
        if (WriteInstallFlag('0') != FlagWrite::kOk) {
            syslog(LOG_ERR, "%s(%d): failed to dec refcnt on %s", OVRI_SRC_NAME, __LINE__, kInstallFlag);
        }
    }
    OVRIBootUnlock();
    return result;
}
