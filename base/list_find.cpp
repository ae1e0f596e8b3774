#include <string.h>

#include "base/error.h"
#include "base/internal/list_block.h"
#include "base/list.h"

int OLIBCListFind(OLIBC_STR_LIST *list, const char *szStr)
{
    // A case-insensitive list may hold several items that its order treats as
    // equal; an exact find over it has no answer the order can give.
    if (!list || !szStr || list->sortType == 16) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (list->sortType == 1) {
        int found = ListBinarySearch(list, list->nItem - 1, 0, szStr, 0);
        return found >= 0 ? found : -1;
    }
    for (int i = 0; i < list->nItem; ++i) {
        const char *item = list->rgszItem[i];
        if (item != list->szEmpty && strcmp(item, szStr) == 0) {
            return i;
        }
    }
    return -1;
}
