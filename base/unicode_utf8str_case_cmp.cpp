#include <unicode/ucol.h>

#include "base/error.h"
#include "base/internal/unicode_upper.h"
#include "base/string.h"

int OLIBCUnicodeUTF8StrCaseCmp(const char *sz1, const char *sz2)
{
    if (!sz1 || !sz2) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -2;
    }
    UCollator *coll = OLIBCUnicodeOpenCollator();
    if (!coll) {
        return -2;
    }
    // Both sides are upper-cased first so that case never decides; the root
    // collation then orders the letters themselves.
    ovri::UniqueUChars upper1;
    ovri::UniqueUChars upper2;
    int code = 0;
    if (ovri::UnicodeUpperFromUTF8(sz1, &upper1, &code) < 0 || ovri::UnicodeUpperFromUTF8(sz2, &upper2, &code) < 0) {
        if (code != 0) {
            OLIBC_ERR_SET(code);
        }
        return -2;
    }
    switch (ucol_strcoll(coll, upper1.get(), -1, upper2.get(), -1)) {
    case UCOL_LESS:
        return -1;
    case UCOL_EQUAL:
        return 0;
    default:
        return 1;
    }
}
