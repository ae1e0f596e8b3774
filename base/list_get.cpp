/*
 * Returns the item's pointer into the block, or null for an index out of range.
 */
#include "base/error.h"
#include "base/list.h"

const char *OLIBCListGet(OLIBC_STR_LIST *list, int index)
{
    if (!list || index < 0 || index >= list->nItem) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return list->rgszItem[index];
}
