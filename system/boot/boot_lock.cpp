/*
 * Takes the machine-wide boot lock by lowering the shared semaphore and recording this process as
 * its holder, then raises the install flag's reference count; when the flag write fails, the
 * semaphore is given back and the lock counts as not taken.
 */
#include <errno.h>
#include <unistd.h>

#include "base/log.h"
#include "system/boot.h"
#include "system/internal/boot_lock_state.h"

int OVRIBootLock(void)
{
    using namespace ovri::boot;

    // The semaphore admits one holder; waiting for it again here would wait
    // for ever on ourselves.
    if (SemHeldHere()) {
        LOGE_IN(OVRI_SRC_NAME, "boot lock already held by this process");
        return 0;
    }

    int semId = -1;
    if (!OVRIBootSemGet(&semId)) {
        LOGE_TEXT("OVRIBootSemGet fail\n");
        LOGE_TEXT("Wait fail");
        return 0;
    }
    if (SemOp(semId, -1) < 0) {
        LOGE_TEXT("semop fail semid %d errno %d\n", semId, errno);
        LOGE_TEXT("Wait fail");
        return 0;
    }
    // Recorded before the flag write, since the failure paths below give the semaphore back
    // through OVRIBootSemSignal.
    Held().semHolder = getpid();

    if (OVRIBootPartitionsExist() == 1) {
        switch (WriteInstallFlag('1')) {
        case FlagWrite::kOpenFailed:
            LOGE_IN(OVRI_SRC_NAME, "failed to open %s", kInstallFlag);
            OVRIBootSemSignal();
            return 0;
        case FlagWrite::kWriteFailed:
            LOGE_IN(OVRI_SRC_NAME, "failed to inc refcnt on %s", kInstallFlag);
            OVRIBootSemSignal();
            return 0;
        case FlagWrite::kOk:
            // Only the process named here may lower the count again in OVRIBootUnlock.
            Held().countRaiser = getpid();
            break;
        }
    }
    return 1;
}
