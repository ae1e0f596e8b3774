#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "base/error.h"
#include "base/internal/list_block.h"
#include "base/unique.h"
#include "base/list.h"

namespace {

bool PointsIntoBlock(const OLIBC_STR_LIST *list, const char *sz)
{
    auto p = reinterpret_cast<uintptr_t>(sz);
    auto base = reinterpret_cast<uintptr_t>(list);
    return p >= base && p < base + static_cast<uintptr_t>(list->nSize);
}

}  // namespace

int OLIBCListInsert(OLIBC_STR_LIST **ppList, int index, const char *szStr)
{
    if (!ppList || !*ppList || !szStr || index < 0) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    OLIBC_STR_LIST *list = *ppList;
    int64_t cbStr = static_cast<int64_t>(strlen(szStr)) + 1;

    int pos = index;
    if (list->sortType == 1 || list->sortType == 16) {
        pos = ListBinarySearch(list, list->nItem - 1, 0, szStr, list->sortType == 16);
        if (pos < 0) {
            pos = ~pos;
        }
    }

    constexpr int64_t cbSlot = sizeof(char *);
    int64_t cbNeed = cbStr + cbSlot;
    if (pos >= list->nItem) {
        cbNeed += cbSlot * (static_cast<int64_t>(pos) - list->nItem);
    }
    // Doubling stops at the largest size the header's int can hold; what
    // cannot fit even there is refused before gigabytes are allocated for
    // nothing.
    int64_t cbLargest = list->nSize;
    while (cbLargest * 2 <= INT_MAX) {
        cbLargest *= 2;
    }
    if (cbNeed > cbLargest - ovri::kListHeaderSize) {
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }

    // A caller may insert a string it fetched from this very list; a growth
    // frees that block, so such a string is copied out first.
    std::unique_ptr<char, ovri::FreeDeleter> own;
    if (list->nFree < cbNeed && PointsIntoBlock(list, szStr)) {
        own.reset(strdup(szStr));
        if (!own) {
            OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        szStr = own.get();
    }
    while (list->nFree < cbNeed) {
        OLIBC_STR_LIST *grown = OLIBCListExpand(list);
        if (!grown) {
            OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *ppList = list = grown;
    }

    list->pStrLow -= cbStr;
    memmove(list->pStrLow, szStr, static_cast<size_t>(cbStr));

    if (pos < list->nItem) {
        memmove(&list->rgszItem[pos + 1], &list->rgszItem[pos],
                static_cast<size_t>(list->nItem - pos) * sizeof(char *));
        list->nItem += 1;
    } else {
        for (int i = list->nItem; i < pos; ++i) {
            list->rgszItem[i] = list->szEmpty;
        }
        list->nItem = pos + 1;
    }
    list->rgszItem[pos] = list->pStrLow;
    list->nFree -= static_cast<int>(cbNeed);
    return pos;
}
