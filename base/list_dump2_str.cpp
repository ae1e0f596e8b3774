#include <stdint.h>
#include <string.h>

#include "base/error.h"
#include "base/list.h"
#include "base/log.h"

int OLIBCListDump2Str(OLIBC_STR_LIST *list, const char *szSep, char *szBuf, int cbBuf)
{
    if (!list || !szSep || !szBuf || cbBuf <= 0) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        LOGE("Parameter error");
        return -1;
    }
    memset(szBuf, 0, static_cast<size_t>(cbBuf));

    const int64_t cbSep = static_cast<int64_t>(strlen(szSep));
    int64_t total = 0;
    for (int i = 0; i < list->nItem; ++i) {
        // An item and the separator in front of it go in together or not at
        // all: a buffer that is full holds the items joined so far, never a
        // separator that leads to nothing.
        const char *item = OLIBCListGet(list, i);
        const int64_t cbLead = i > 0 ? cbSep : 0;
        const int64_t cbItem = static_cast<int64_t>(strlen(item));
        if (total + cbLead + cbItem >= cbBuf) {
            OLIBC_ERR_SET(OLIBC_ERR_LIST_BUFFER);
            return -1;
        }
        memcpy(szBuf + total, szSep, static_cast<size_t>(cbLead));
        memcpy(szBuf + total + cbLead, item, static_cast<size_t>(cbItem));
        total += cbLead + cbItem;
    }
    return static_cast<int>(total);
}
