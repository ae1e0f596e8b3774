/*
 * Allocates one empty, unsorted list block; a request below the minimum size is raised to it, and
 * a failed allocation gives null.
 */
#include <stdlib.h>

#include "base/error.h"
#include "base/internal/list_block.h"
#include "base/list.h"

OLIBC_STR_LIST *OLIBCListAlloc(int cbSize)
{
    int nSize = cbSize < ovri::kListMinSize ? ovri::kListMinSize : cbSize;
    auto *list = static_cast<OLIBC_STR_LIST *>(malloc(static_cast<size_t>(nSize)));
    if (!list) {
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    ovri::ListInitBlock(list, nSize, 0);
    return list;
}
