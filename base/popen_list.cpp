/*
 * Head of the pipe-stream list and its spin lock, which is free at zero.
 */
#include "base/internal/proc_popen_list.h"

POPEN_ENTRY *gPopenList = nullptr;
std::atomic<int32_t> gPopenListLock{0};
