// The lock-file table's thread-specific key, shared by the table's
// operations and its start-up routine.
#pragma once

#include <pthread.h>

#include "base/lock.h"

namespace ovri::lock {

// Rows that name a lock file; the table holds one more, the terminator.
inline constexpr int kLockRows = 28;

// Made once before main. gTableKeyMade stays false when the key could not be
// made, so that an unset key is never taken for someone else's key 0.
extern pthread_key_t gTableKey;
extern bool gTableKeyMade;

// The calling thread's table, without making one.
inline FILE_LOCK_ENTRY *ThreadTable()
{
    return gTableKeyMade ? static_cast<FILE_LOCK_ENTRY *>(pthread_getspecific(gTableKey)) : nullptr;
}

}  // namespace ovri::lock
