#include <stdlib.h>
#include <string.h>

#include <memory>

#include "base/error.h"
#include "base/file.h"
#include "base/unique.h"
#include "base/string.h"

int OLIBCFileLineKeyMatch(char *szLine, const char *szKey)
{
    if (!szLine || !szKey) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    std::unique_ptr<char, ovri::FreeDeleter> key(static_cast<char *>(malloc(strlen(szLine) + 1)));
    if (!key) {
        return 0;
    }
    if (szLine[0] == ';' || szLine[0] == '#' || szLine[0] == '\0') {
        return 0;
    }
    // The key is all the text before the first '=', even when that text is
    // empty: a line "=a=b" belongs to the empty key, not to "a", so that a
    // writer of key "a" never mistakes it for its own line and destroys it.
    // A line without '=' is all key; the caller's copy then stays whole.
    char *eq = strchr(szLine, '=');
    if (eq) {
        *eq = '\0';
    }
    if (OLIBCStringTrimSpace(szLine, key.get()) < 0) {
        return 0;
    }
    return strcmp(key.get(), szKey) == 0 ? 1 : 0;
}
