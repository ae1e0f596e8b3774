#include <stdio.h>

#include "base/lock.h"

// nState is left alone: it belongs to the lock-taking operations, which
// must still see it after the files are gone.
int OLIBCFileLockTableCloseAll(void)
{
    FILE_LOCK_ENTRY *table = OLIBCFileLockTableGet();
    if (table == nullptr) {
        return -1;
    }
    int rc = 0;
    for (FILE_LOCK_ENTRY *row = table; row->uBit != 0; ++row) {
        row->nCount = 0;
        if (row->pFile != nullptr) {
            if (fclose(row->pFile) != 0) {
                rc = -1;
            }
            row->pFile = nullptr;
        }
    }
    return rc;
}
