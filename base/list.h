// String list: one heap block holding a header, the item pointers growing up
// behind it and the string bytes packed down from the block's end, so that a
// list is made with one allocation and freed with one free.
#pragma once

#include <stddef.h>

typedef struct OLIBC_STR_LIST {
    int nSize;      // bytes of the whole block, at least 512
    int nItem;      // number of items
    int nFree;      // unused bytes between the pointer array and pStrLow
    // 0: items stay where they are put; 1: kept in strcmp order; 16: kept in
    // OLIBCUnicodeUTF8StrCaseCmp order. Set by the caller while still empty.
    int sortType;
    char *pStrLow;  // lowest string byte in use; the block's end when empty
    char *szEmpty;  // the block's last byte, always NUL: the gap-slot string
    char *rgszItem[];
} OLIBC_STR_LIST;

static_assert(offsetof(OLIBC_STR_LIST, rgszItem) == 32, "the header takes 32 bytes");
static_assert(sizeof(OLIBC_STR_LIST) == 32, "the header takes 32 bytes");

OLIBC_STR_LIST *OLIBCListAlloc(int cbSize);
void OLIBCListFree(OLIBC_STR_LIST *list);
void OLIBCListReset(OLIBC_STR_LIST *list);
const char *OLIBCListGet(OLIBC_STR_LIST *list, int index);
int OLIBCListInsert(OLIBC_STR_LIST **ppList, int index, const char *szStr);
int OLIBCListAppend(OLIBC_STR_LIST **ppList, const char *szStr);
int OLIBCListPrepend(OLIBC_STR_LIST **ppList, const char *szStr);
const char *OLIBCListRemove(OLIBC_STR_LIST *list, int index);
const char *OLIBCListRemoveFirst(OLIBC_STR_LIST *list);
const char *OLIBCListRemoveLast(OLIBC_STR_LIST *list);
int OLIBCListFind(OLIBC_STR_LIST *list, const char *szStr);
int OLIBCListDump2Str(OLIBC_STR_LIST *list, const char *szSep, char *szBuf, int cbBuf);
