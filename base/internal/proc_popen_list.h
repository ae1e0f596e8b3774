// The process-wide list of open pipe streams and the spin lock that guards it.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <atomic>

typedef struct _POPEN_ENTRY {
    FILE *pFile;                // the caller's stream
    pid_t pid;                  // the program at the other end
    struct _POPEN_ENTRY *pNext;
} POPEN_ENTRY;

// Every stream OLIBCProcPopenV returned and OLIBCProcPclose has not closed;
// new entries go in at the head.
extern POPEN_ENTRY *gPopenList;
// 0 when free, 1 when held.
extern std::atomic<int32_t> gPopenListLock;

void PopenListLock();
void PopenListUnlock();
