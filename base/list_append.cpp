/*
 * Inserts at index nItem; a sorted list places the string by its order instead.
 */
#include "base/error.h"
#include "base/list.h"

int OLIBCListAppend(OLIBC_STR_LIST **ppList, const char *szStr)
{
    if (!ppList || !*ppList || !szStr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return OLIBCListInsert(ppList, (*ppList)->nItem, szStr);
}
