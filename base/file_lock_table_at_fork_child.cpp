#include <stdio.h>

#include "base/internal/lock_table.h"
#include "base/lock.h"

// A child must not believe it holds its parent's locks: the files and every
// count and state go, before fork returns in the child.
void FileLockTableAtForkChild()
{
    FILE_LOCK_ENTRY *table = ovri::lock::ThreadTable();
    if (table == nullptr) {
        return;
    }
    for (int i = 0; i < ovri::lock::kLockRows; ++i) {
        if (table[i].pFile != nullptr) {
            fclose(table[i].pFile);
            table[i].pFile = nullptr;
        }
        table[i].nCount = 0;
        table[i].nState = 0;
    }
}
