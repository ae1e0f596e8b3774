#include <stdlib.h>
#include <string.h>

#include <memory>

#include "base/error.h"
#include "base/file.h"
#include "base/unique.h"
#include "base/string.h"

namespace {

using Text = std::unique_ptr<char, ovri::FreeDeleter>;

// A heap copy of szIn, upper-cased when fUpper. The copy is sized from the
// upper-caser's own answer, since upper-casing can lengthen a text ("ß"
// becomes "SS"). Null on failure, with 0x0200 recorded when memory ran out
// (the upper-caser records its own failures).
Text CopyText(const char *szIn, bool fUpper)
{
    size_t cb = strlen(szIn) + 1;
    int len = 0;
    if (fUpper) {
        len = OLIBCUnicodeUTF8StrUpper(szIn, nullptr, 0);
        if (len < 0) {
            return nullptr;
        }
        cb = static_cast<size_t>(len) + 1;
    }
    Text copy(static_cast<char *>(malloc(cb)));
    if (!copy) {
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    if (!fUpper) {
        memcpy(copy.get(), szIn, cb);
    } else if (OLIBCUnicodeUTF8StrUpper(szIn, copy.get(), static_cast<int>(cb)) != len) {
        return nullptr;
    }
    return copy;
}

}  // namespace

int OLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags)
{
    if (!szPattern || !szLine || flags < 0) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    if (szLine[0] == ';' || szLine[0] == '#') {
        return 0;
    }
    const bool fUpper = (flags & OLIBC_FILE_MATCH_NOCASE) != 0;
    Text line = CopyText(szLine, fUpper);
    if (!line) {
        return 0;
    }
    Text pattern = CopyText(szPattern, fUpper);
    if (!pattern) {
        return 0;
    }
    const size_t cbPattern = strlen(pattern.get());
    if (flags & OLIBC_FILE_MATCH_PREFIX) {
        return strncmp(line.get(), pattern.get(), cbPattern) == 0 ? 1 : 0;
    }
    if (flags & OLIBC_FILE_MATCH_SUFFIX) {
        const char *lf = strrchr(line.get(), '\n');
        size_t end = lf ? static_cast<size_t>(lf - line.get()) : strlen(line.get());
        return end >= cbPattern && memcmp(line.get() + end - cbPattern, pattern.get(), cbPattern) == 0 ? 1 : 0;
    }
    return strstr(line.get(), pattern.get()) ? 1 : 0;
}
