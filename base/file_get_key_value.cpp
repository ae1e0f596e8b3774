#include <string.h>

#include "base/error.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/unique.h"
#include "base/string.h"

namespace {

// The value text of a key line: everything after its first '=' up to the
// line end, further '=' included; null when the line has none of it.
char *ValueText(char *szLine)
{
    char *eq = strchr(szLine, '=');
    if (!eq) {
        return nullptr;
    }
    char *value = eq + 1;
    value[strcspn(value, "\n")] = '\0';
    return value[0] != '\0' ? value : nullptr;
}

}  // namespace

int OLIBCFileGetKeyValue(const char *szPath, const char *szKey, char *szValue, int cbValue, int flags)
{
    if (flags < 0 || !szPath || !szKey || (!szValue && cbValue != 0)) {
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
    const bool fLast = (flags & OLIBC_FILE_KEY_LAST) != 0;
    ovri::file::LineReader lines(fd.get());
    ovri::file::Buf test;
    int cbAnswer = 0;  // size of the deciding value with its NUL; 0: none
    // Every value that fits is copied as it is read, and one that does not
    // fit is never copied: when a later line of the key holds a value too
    // large for the caller's buffer, the call fails but the buffer keeps the
    // last value that did fit instead of losing it. In first-occurrence mode
    // only one value is ever looked at, so a failure leaves the buffer as it
    // was.
    // A read error ends the reading like the end of the file: the answer is
    // what the lines read so far gave.
    while (lines.next() == 1) {
        if (!test.assign(lines.line(), lines.size())) {
            break;
        }
        if (!OLIBCFileLineKeyMatch(test.data(), szKey)) {
            continue;
        }
        char *value = ValueText(lines.line());
        if (value) {
            int len = OLIBCStringTrimSpace(value, nullptr);
            if (len < 0) {
                break;
            }
            cbAnswer = len + 1;
            if (szValue && cbAnswer <= cbValue) {
                memcpy(szValue, value, static_cast<size_t>(cbAnswer));
            }
        }
        if (!fLast) {
            // The first line of the key decides, even with an empty value.
            break;
        }
    }
    fd.reset();

    if (cbAnswer == 0) {
        OLIBC_ERR_SET(OLIBC_ERR_NOT_FOUND);
        return 0;
    }
    if (szValue && cbAnswer > cbValue) {
        OLIBC_ERR_SET(OLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return cbAnswer;
}
