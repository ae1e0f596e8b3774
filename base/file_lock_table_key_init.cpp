#include <errno.h>
#include <pthread.h>
#include <syslog.h>

#include "base/internal/lock_table.h"
#include "base/lock.h"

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
        syslog(LOG_ERR, "%s:%d Failed to create key (%m)", OVRI_SRC_NAME, __LINE__);
    } else {
        ovri::lock::gTableKeyMade = true;
    }
    rc = pthread_atfork(nullptr, nullptr, FileLockTableAtForkChild);
    if (rc != 0) {
        errno = rc;
        syslog(LOG_ERR, "%s:%d Failed to register fork handler (%m)", OVRI_SRC_NAME, __LINE__);
    }
}
