// The table of the appliance's well-known lock files, one per thread: which
// of them the thread holds open, and its lock state for each.
#pragma once

#include <stdint.h>
#include <stdio.h>

typedef struct _FILE_LOCK_ENTRY {
    FILE *pFile;         // the lock file while the thread holds it open, else null
    const char *szPath;  // full path of the lock file; "" in the terminator row
    uint32_t uBit;       // the bit naming the file in a lock mask; 0 ends the table
    int32_t nCount;      // the thread's holds of this lock
    int32_t nState;      // further lock state of the lock-taking operations
} FILE_LOCK_ENTRY;

// The calling thread's table (created on its first use), or null on failure.
FILE_LOCK_ENTRY *OLIBCFileLockTableGet(void);
// Closes every lock file the thread holds open: 0, or -1 when the table
// cannot be had or a close failed.
int OLIBCFileLockTableCloseAll(void);

// Start-up routine: makes the thread-specific key and registers the
// after-fork child handler. Runs before main, before PopenListAtForkInit.
// The priority sits on this first declaration: the compiler drops one that
// only the definition carries. Its plain C name lets the build keep it in
// every program, though nothing calls it.
extern "C" void FileLockTableKeyInit() __attribute__((constructor(101)));
// After-fork child handler: the child starts with no lock file open.
void FileLockTableAtForkChild();
// Destructor of the thread-specific key; takes the table or null.
void FileLockTableFree(void *pTable);
