/*
 * Removes index 0; OLIBCListRemove refuses an empty list and returns null.
 */
#include "base/error.h"
#include "base/list.h"

const char *OLIBCListRemoveFirst(OLIBC_STR_LIST *list)
{
    if (!list) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return OLIBCListRemove(list, 0);
}
