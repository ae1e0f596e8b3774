#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/error.h"
#include "base/internal/list_block.h"
#include "base/list.h"

OLIBC_STR_LIST *OLIBCListExpand(OLIBC_STR_LIST *list)
{
    // nSize is an int in the block's header: a doubling beyond its range is
    // a growth that cannot be had, not a smaller block.
    int64_t cbNew = static_cast<int64_t>(list->nSize) * 2;
    if (cbNew > INT_MAX) {
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *grown = static_cast<OLIBC_STR_LIST *>(malloc(static_cast<size_t>(cbNew)));
    if (!grown) {
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    ovri::ListInitBlock(grown, static_cast<int>(cbNew), list->sortType);
    grown->nItem = list->nItem;

    // Repacking in index order copies only the strings still referenced, which
    // is how the bytes of removed items are won back.
    for (int i = 0; i < list->nItem; ++i) {
        const char *item = list->rgszItem[i];
        if (item == list->szEmpty) {
            grown->rgszItem[i] = grown->szEmpty;
            grown->nFree -= static_cast<int>(sizeof(char *));
            continue;
        }
        size_t cb = strlen(item) + 1;
        grown->pStrLow -= cb;
        memcpy(grown->pStrLow, item, cb);
        grown->rgszItem[i] = grown->pStrLow;
        grown->nFree -= static_cast<int>(sizeof(char *) + cb);
    }
    free(list);
    return grown;
}
