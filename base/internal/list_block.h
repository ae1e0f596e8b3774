// Layout helpers of the string list's block, shared by the list operations.
#pragma once

#include <stddef.h>

#include "base/list.h"

namespace ovri {

// Bytes of the header in front of the pointer array.
inline constexpr int kListHeaderSize = static_cast<int>(offsetof(OLIBC_STR_LIST, rgszItem));
// No list is made smaller than this.
inline constexpr int kListMinSize = 512;

// Empties the list: no items, the whole area behind the header free and the
// string area starting at the block's end. The size, sortType and the shared
// empty string stay as they are.
inline void ListSetEmpty(OLIBC_STR_LIST *list)
{
    list->nItem = 0;
    list->nFree = list->nSize - kListHeaderSize;
    list->pStrLow = reinterpret_cast<char *>(list) + list->nSize;
}

// Sets up the header of a fresh block of nSize bytes.
inline void ListInitBlock(OLIBC_STR_LIST *list, int nSize, int sortType)
{
    list->nSize = nSize;
    list->sortType = sortType;
    list->szEmpty = reinterpret_cast<char *>(list) + nSize - 1;
    *list->szEmpty = '\0';
    ListSetEmpty(list);
}

}  // namespace ovri

// A block of twice the size holding the same items, repacked; the old block
// is freed. Null with the record set when it cannot be had; the old block is
// then untouched.
OLIBC_STR_LIST *OLIBCListExpand(OLIBC_STR_LIST *list);

// Searches the items iLow..iHigh of a sorted list. Returns the index of an
// equal item, or the complement of the insertion point.
int ListBinarySearch(OLIBC_STR_LIST *list, int iHigh, int iLow, const char *szStr, int fCaseInsensitive);
