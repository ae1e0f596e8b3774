#include <errno.h>

#include "base/log.h"
#include "system/boot.h"
#include "system/internal/boot_lock_state.h"

int OVRIBootSemSignal(void)
{
    // Raising a semaphore this process never lowered would admit a second
    // holder.
    if (!ovri::boot::SemHeldHere()) {
        return 0;
    }

    int semId = -1;
    if (!OVRIBootSemGet(&semId)) {
        LOGE_TEXT("OVRIBootSemGet fail\n");
        return 0;
    }
    if (ovri::boot::SemOp(semId, 1) < 0) {
        LOGE_TEXT("semop fail semid %d errno %d\n", semId, errno);
        return 0;
    }
    ovri::boot::Held().semHolder = 0;
    return 1;
}
