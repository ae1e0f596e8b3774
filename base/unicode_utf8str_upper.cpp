#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <unicode/ustring.h>

#include "base/error.h"
#include "base/internal/unicode_upper.h"
#include "base/unique.h"
#include "base/string.h"

int OLIBCUnicodeUTF8StrUpper(const char *szIn, char *szOut, int cbOut)
{
    if (!szIn || cbOut < 0 || (cbOut > 0 && !szOut)) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (*szIn == '\0') {
        if (cbOut != 0) {
            *szOut = '\0';
        }
        return 0;
    }

    ovri::UniqueUChars upper;
    int code = 0;
    int m = ovri::UnicodeUpperFromUTF8(szIn, &upper, &code);
    if (m < 0) {
        if (code != 0) {
            OLIBC_ERR_SET(code);
        }
        return -1;
    }

    // A UTF-16 unit never takes more than three UTF-8 bytes; the room is
    // generous on purpose.
    int64_t cbUtf8 = 6 * static_cast<int64_t>(m) + 1;
    if (cbUtf8 > INT32_MAX) {
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    std::unique_ptr<char, ovri::FreeDeleter> utf8(static_cast<char *>(malloc(static_cast<size_t>(cbUtf8))));
    if (!utf8) {
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t k = 0;
    u_strToUTF8(utf8.get(), static_cast<int32_t>(cbUtf8), &k, upper.get(), -1, &status);
    if (U_FAILURE(status)) {
        OLIBC_ERR_SET(OLIBC_ERR_UNICODE);
        return -1;
    }

    if (cbOut != 0) {
        // A text that does not fit is not cut: a cut could end inside a
        // character, so the caller gets nothing and the length it needs.
        if (k >= cbOut) {
            *szOut = '\0';
        } else {
            memcpy(szOut, utf8.get(), static_cast<size_t>(k) + 1);
        }
    }
    return k;
}
