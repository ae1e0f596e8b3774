#include <string.h>

#include "base/internal/list_block.h"
#include "base/list.h"
#include "base/string.h"

int ListBinarySearch(OLIBC_STR_LIST *list, int iHigh, int iLow, const char *szStr, int fCaseInsensitive)
{
    if (iHigh == -1) {
        return ~0;
    }
    while (iLow <= iHigh) {
        int iMid = iLow + (iHigh - iLow) / 2;
        const char *item = list->rgszItem[iMid];
        int cmp = fCaseInsensitive ? OLIBCUnicodeUTF8StrCaseCmp(szStr, item) : strcmp(szStr, item);
        if (fCaseInsensitive && cmp == -2) {
            // A text the collator cannot take still gets a place: the lowest
            // one the halving has proved so far.
            return ~iLow;
        }
        if (cmp < 0) {
            iHigh = iMid - 1;
        } else if (cmp > 0) {
            iLow = iMid + 1;
        } else {
            return iMid;
        }
    }
    return ~iLow;
}
