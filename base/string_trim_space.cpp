#include <stdint.h>
#include <string.h>

#include "base/error.h"
#include "base/string.h"

namespace {

// Exactly these four: vertical tab and form feed are kept as text.
bool IsBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

}  // namespace

int OLIBCStringTrimSpace(char *szIn, char *szOut)
{
    if (!szIn) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    size_t n = strlen(szIn);
    // An output that starts inside the input, behind its first byte, would
    // be overwritten by the copy before it is read.
    auto in = reinterpret_cast<uintptr_t>(szIn);
    auto out = reinterpret_cast<uintptr_t>(szOut);
    if (szOut && out > in && out < in + n + 1) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char *dest = szOut ? szOut : szIn;

    const char *first = szIn;
    while (IsBlank(*first)) {
        ++first;
    }
    if (*first == '\0') {
        *dest = '\0';
        return 0;
    }
    const char *last = szIn + n - 1;
    while (IsBlank(*last)) {
        --last;
    }
    size_t len = static_cast<size_t>(last - first) + 1;
    if (len >= 2 && *first == '"' && *last == '"') {
        ++first;
        len -= 2;
    }
    memmove(dest, first, len);
    dest[len] = '\0';
    return static_cast<int>(len);
}
