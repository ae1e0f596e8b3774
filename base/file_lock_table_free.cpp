/*
 * Frees a thread's lock table, closing any lock files still open in it. The key's destructor calls
 * it when a thread ends.
 */
#include <stdio.h>
#include <stdlib.h>

#include "base/internal/lock_table.h"
#include "base/lock.h"

void FileLockTableFree(void *pTable)
{
    auto *table = static_cast<FILE_LOCK_ENTRY *>(pTable);
    if (table == nullptr) {
        return;
    }
    for (int i = 0; i < ovri::lock::kLockRows; ++i) {
        if (table[i].pFile != nullptr) {
            fclose(table[i].pFile);
        }
    }
    free(table);
}
