#include <sched.h>

#include "base/internal/proc_popen_list.h"

// The list is held only for a fork or a few pointer moves, never across a
// wait, so spinning is cheaper than sleeping; the processor is yielded now
// and then so a holder on the same core can finish.
void PopenListLock()
{
    for (;;) {
        for (int tries = 0; tries < 0x10000; ++tries) {
            if (gPopenListLock.exchange(1, std::memory_order_acquire) == 0) {
                return;
            }
        }
        sched_yield();
    }
}
