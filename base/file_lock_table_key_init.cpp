#include <errno.h>
#include <pthread.h>

#include "base/internal/lock_table.h"
#include "base/lock.h"
#include "base/log.h"

pthread_key_t ovri::lock::gTableKey;
bool ovri::lock::gTableKeyMade = false;

// Runs before every other constructor of the library (the pipe-stream list's
// comes next), so that in each forked child the lock files are let go first.
// Neither failure stops the program: without the key every thread simply
// cannot have a table, and without the handler a child keeps its parent's
// lock files open.
void FileLockTableKeyInit()
{
    int rc = pthread_key_create(&ovri::lock::gTableKey, FileLockTableFree);
    if (rc != 0) {
        errno = rc;
        LOGE("Failed to create key (%m)");
    } else {
        ovri::lock::gTableKeyMade = true;
    }
    rc = pthread_atfork(nullptr, nullptr, FileLockTableAtForkChild);
    if (rc != 0) {
        errno = rc;
        LOGE("Failed to register fork handler (%m)");
    }
}
