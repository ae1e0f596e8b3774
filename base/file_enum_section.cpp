#include <ctype.h>
#include <string.h>

#include "base/error.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/unique.h"
#include "base/list.h"
#include "base/string.h"

namespace {

// "[name]": '[' first, and ']' as the last character that is not white space,
// standing after the '['.
bool IsSectionLine(const char *szLine, size_t cb)
{
    if (cb == 0 || szLine[0] != '[') {
        return false;
    }
    size_t i = cb;
    while (i > 0 && isspace(static_cast<unsigned char>(szLine[i - 1]))) {
        --i;
    }
    return i > 1 && szLine[i - 1] == ']';
}

}  // namespace

int OLIBCFileEnumSection(const char *szPath, OLIBC_STR_LIST **ppList)
{
    // The count is read from the list at the end, so a list must be there.
    if (!ppList || !*ppList || !szPath) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Settings files are regular files: a FIFO or a device in the place of
    // one would hold the reader for ever, and is a file that cannot be opened.
    ovri::UniqueFd fd(ovri::file::OpenRegular(szPath));
    if (!fd) {
        OLIBC_ERR_SET(OLIBC_ERR_OPEN);
        return -1;
    }
    ovri::file::LineReader lines(fd.get());
    // A read error ends the listing like the end of the file.
    while (lines.next() == 1) {
        const char *line = lines.line();
        size_t cb = lines.size();
        if (!IsSectionLine(line, cb)) {
            continue;
        }
        char szSection[1024] = {};
        if (cb >= sizeof szSection) {
            return -1;
        }
        memcpy(szSection, line, cb);
        OLIBCStringTrimSpace(szSection, nullptr);
        char *first = strchr(szSection, '[');
        char *last = strrchr(szSection, ']');
        if (!first || !last || last < first) {
            continue;  // a NUL inside the line cut the header short
        }
        *last = '\0';
        if (OLIBCListAppend(ppList, first + 1) < 0) {
            return -1;
        }
    }
    return (*ppList)->nItem;
}
