#include <pthread.h>

#include "base/internal/proc_popen_list.h"
#include "base/proc.h"

// A child forked while another thread held the list would otherwise find it
// locked for ever, with nobody left to release it. Registered after the
// lock-file table's handler (priority 101), so that one runs first.
void PopenListAtForkInit()
{
    pthread_atfork(nullptr, nullptr, PopenListUnlock);
}
