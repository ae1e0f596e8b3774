#include <stdint.h>
#include <stdlib.h>

#include <unicode/ustring.h>

#include "base/error.h"
#include "base/string.h"

int OLIBCUnicodeUTF16StrUpper(const UChar *szIn, UChar **pszOut, int cchOut)
{
    if (!pszOut || cchOut <= 0 || !szIn) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t m = u_strToUpper(*pszOut, cchOut, szIn, -1, "", &status);
    if (m < cchOut) {
        if (U_FAILURE(status)) {
            OLIBC_ERR_SET(OLIBC_ERR_UNICODE);
            return -1;
        }
        return m;
    }
    // Too small, or filled without room for the NUL: upper-casing can lengthen
    // the text ("ß" becomes "SS"), so the buffer is grown to the full length.
    int64_t cchNeed = static_cast<int64_t>(m) + 1;
    if (cchNeed > INT32_MAX) {
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    auto *grown = static_cast<UChar *>(realloc(*pszOut, static_cast<size_t>(cchNeed) * sizeof(UChar)));
    if (!grown) {
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    *pszOut = grown;
    status = U_ZERO_ERROR;
    m = u_strToUpper(grown, static_cast<int32_t>(cchNeed), szIn, -1, "", &status);
    if (U_FAILURE(status)) {
        OLIBC_ERR_SET(OLIBC_ERR_UNICODE);
        return -1;
    }
    return m;
}
