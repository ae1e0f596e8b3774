#include <string.h>

#include "base/error.h"
#include "base/list.h"

const char *OLIBCListRemove(OLIBC_STR_LIST *list, int index)
{
    if (!list || list->nItem == 0 || index < 0 || index >= list->nItem) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    // The string bytes stay where they are, so the caller can still read the
    // removed item until the block is repacked, reset or freed.
    const char *item = list->rgszItem[index];
    memmove(&list->rgszItem[index], &list->rgszItem[index + 1],
            static_cast<size_t>(list->nItem - index - 1) * sizeof(char *));
    list->nItem -= 1;
    list->nFree += static_cast<int>(sizeof(char *));
    return item;
}
