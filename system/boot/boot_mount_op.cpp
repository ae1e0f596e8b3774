// Every boot-lock message names the lock's own unit, whichever operation of
// it logs, so that one pattern finds them all in the log. The build gives
// this file that name, "boot/boot_lock", from the list of units beside the
// system library in the top CMakeLists.txt.

#include <errno.h>

#include "base/log.h"
#include "system/boot.h"
#include "system/internal/boot_lock_state.h"

int ovri::boot::MountOp(const char *szDevice, const char *szMountPoint, int op)
{
    if (op == 1) {
        if (!OVRIBootLock()) {
            return -1;
        }
        if (OVRIBootDevMount(szDevice, szMountPoint) != 0) {
            OVRIBootUnlock();
            return -1;
        }
        return 0;
    }

    const bool heldBefore = SemHeldHere();
    if (!heldBefore && !OVRIBootLock()) {
        // Without the lock the mount is left alone; it is a failure only
        // when there is a mount to leave.
        if (MountedAt(szMountPoint)) {
            LOGE_IN(OVRI_SRC_NAME, "failed to unmount %s (errno:%d)", szMountPoint, EAGAIN);
            return -1;
        }
        return 0;
    }
    if (UnmountWaiting(szMountPoint) != 0) {
        // Still mounted: the holder keeps the lock, so that nobody else mounts
        // over the partition it could not let go of.
        LOGE_IN(OVRI_SRC_NAME, "failed to unmount %s (errno:%d)", szMountPoint, errno);
        if (!heldBefore) {
            OVRIBootUnlock();
        }
        return -1;
    }
    OVRIBootUnlock();
    return 0;
}
