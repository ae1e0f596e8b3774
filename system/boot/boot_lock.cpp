#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include "system/boot.h"
#include "system/internal/boot_lock_state.h"

int OVRIBootLock(void)
{
    using namespace ovri::boot;

    // The semaphore admits one holder; waiting for it again here would wait
    // for ever on ourselves.
    if (SemHeldHere()) {
        syslog(LOG_ERR, "%s(%d): boot lock already held by this process", OVRI_SRC_NAME, __LINE__);
        return 0;
    }

    int semId = -1;
    if (!OVRIBootSemGet(&semId)) {
        syslog(LOG_ERR, "OVRIBootSemGet fail\n");
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    if (SemOp(semId, -1) < 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semId, errno);
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    Held().semHolder = getpid();

    if (OVRIBootPartitionsExist() == 1) {
        switch (WriteInstallFlag('1')) {
        case FlagWrite::kOpenFailed:
            syslog(LOG_ERR, "%s(%d): failed to open %s", OVRI_SRC_NAME, __LINE__, kInstallFlag);
            OVRIBootSemSignal();
            return 0;
        case FlagWrite::kWriteFailed:
            syslog(LOG_ERR, "%s(%d): failed to inc refcnt on %s", OVRI_SRC_NAME, __LINE__, kInstallFlag);
            OVRIBootSemSignal();
            return 0;
        case FlagWrite::kOk:
            Held().countRaiser = getpid();
            break;
        }
    }
    return 1;
}
