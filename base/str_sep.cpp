#include <string.h>

#include "base/string.h"

char *OLIBCStrSep(char **ppCursor, const char *szDelim)
{
    if (!ppCursor || !*ppCursor || !szDelim) {
        return nullptr;
    }
    // Settings lines are split with this: two delimiters in a row, or one at
    // either end, must not produce an empty key or value token.
    for (;;) {
        char *token = strsep(ppCursor, szDelim);
        if (!token) {
            return nullptr;
        }
        if (*token != '\0') {
            return token;
        }
    }
}
