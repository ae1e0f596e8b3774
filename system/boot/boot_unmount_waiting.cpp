// Every boot-lock message names the lock's own unit, whichever operation of
// it logs, so that one pattern finds them all in the log. The build gives
// this file that name, "boot/boot_lock", from the list of units beside the
// system library in the top CMakeLists.txt.

#include <errno.h>
#include <sys/mount.h>
#include <time.h>

#include "base/log.h"
#include "system/internal/boot_lock_state.h"

namespace {

// How long a busy partition is waited for before it is detached: long
// enough for a shell or a file manager to leave it on its own.
constexpr int kBusyAttempts = 30;
constexpr long kBusyPauseNs = 500L * 1000 * 1000;

bool Gone(int err)
{
    return err == EINVAL || err == ENOENT;
}

}  // namespace

int ovri::boot::UnmountWaiting(const char *szMountPoint)
{
    for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
        if (umount2(szMountPoint, UMOUNT_NOFOLLOW) == 0 || Gone(errno)) {
            return 0;
        }
        if (errno != EBUSY) {
            return -1;
        }
        if (attempt == 0) {
            LOGE_IN(OVRI_SRC_NAME, "%s is busy, waiting to unmount it", szMountPoint);
        }
        struct timespec pause = {0, kBusyPauseNs};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    // Still busy: take it out of the file-system tree now; the kernel lets
    // the partition go once its last user has.
    if (umount2(szMountPoint, UMOUNT_NOFOLLOW | MNT_DETACH) == 0 || Gone(errno)) {
        LOGE_IN(OVRI_SRC_NAME, "%s stayed busy and was detached", szMountPoint);
        return 0;
    }
    return -1;
}
