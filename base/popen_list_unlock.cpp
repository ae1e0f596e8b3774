#include "base/internal/proc_popen_list.h"

// Frees the spin lock, publishing the holder's list changes; it is also the after-fork child
// handler.
void PopenListUnlock() { gPopenListLock.store(0, std::memory_order_release); }
