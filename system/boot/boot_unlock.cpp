// Every boot-lock message names the lock's own unit, whichever operation of
// it logs, so that one pattern finds them all in the log. The build gives
// this file that name, "boot/boot_lock", from the list of units beside the
// system library in the top CMakeLists.txt.

#include <unistd.h>

#include "base/log.h"
#include "system/boot.h"
#include "system/internal/boot_lock_state.h"

int OVRIBootUnlock(void)
{
    using namespace ovri::boot;

    // Callers unlock after failed mounts and twice in a row; only the holder
    // may lower the count and raise the semaphore, or both would drift.
    if (!SemHeldHere()) {
        return 0;
    }

    int result = 1;
    if (OVRIBootPartitionsExist() == 1 && Held().countRaiser == getpid()) {
        // The count is ours to lower once, whether or not the write takes.
        Held().countRaiser = 0;
        switch (WriteInstallFlag('0')) {
        case FlagWrite::kOpenFailed:
            LOGE_IN(OVRI_SRC_NAME, "failed to open %s", kInstallFlag);
            result = 0;
            break;
        case FlagWrite::kWriteFailed:
            LOGE_IN(OVRI_SRC_NAME, "failed to dec refcnt on %s", kInstallFlag);
            result = 0;
            break;
        case FlagWrite::kOk:
            break;
        }
    }
    if (!OVRIBootSemSignal()) {
        LOGE_TEXT("Signal fail");
    }
    return result;
}
