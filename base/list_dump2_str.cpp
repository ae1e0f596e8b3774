#include <stdint.h>
#include <string.h>
#include <syslog.h>

#include "base/error.h"
#include "base/list.h"

int OLIBCListDump2Str(OLIBC_STR_LIST *list, const char *szSep, char *szBuf, int cbBuf)
{
    if (!list || !szSep || !szBuf || cbBuf <= 0) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        syslog(LOG_ERR, "%s:%d Parameter error", OVRI_SRC_NAME, __LINE__);
        return -1;
    }
    memset(szBuf, 0, static_cast<size_t>(cbBuf));

    const int64_t cbSep = static_cast<int64_t>(strlen(szSep));
    int64_t total = 0;
    for (int i = 0; i < list->nItem; ++i) {
        // The separator goes in front of every item but the first, and only
        // while it leaves room for the NUL; a text that does not fit stops
        // the join before anything of the item that overflowed is written.
        if (i > 0) {
            total += cbSep;
            if (total >= cbBuf) {
                OLIBC_ERR_SET(OLIBC_ERR_LIST_BUFFER);
                return -1;
            }
            memcpy(szBuf + total - cbSep, szSep, static_cast<size_t>(cbSep));
        }
        const char *item = OLIBCListGet(list, i);
        const int64_t cbItem = static_cast<int64_t>(strlen(item));
        total += cbItem;
        if (total >= cbBuf) {
            OLIBC_ERR_SET(OLIBC_ERR_LIST_BUFFER);
            return -1;
        }
        memcpy(szBuf + total - cbItem, item, static_cast<size_t>(cbItem));
    }
    return static_cast<int>(total);
}
