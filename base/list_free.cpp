#include <stdlib.h>

#include "base/list.h"

void OLIBCListFree(OLIBC_STR_LIST *list)
{
    // The strings live inside the block, so one free releases everything.
    free(list);
}
