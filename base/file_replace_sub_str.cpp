#include <string.h>
#include <sys/stat.h>

#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/atomic_replace.h"
#include "base/file_io.h"
#include "base/unique.h"

int OLIBCFileReplaceSubStr(const char *szPath, const char *szOld, const char *szNew)
{
    if (!szOld || !szNew || !szPath || szOld[0] == '\0') {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    ovri::file::Rewrite rw;
    if (int err = rw.begin(szPath)) {
        OLIBC_ERR_SET(err);
        return -1;
    }

    const std::string_view old(szOld);
    const size_t cbNew = strlen(szNew);
    ovri::file::LineReader lines(rw.in());
    ovri::file::Writer out(rw.out());
    int nReplaced = 0;
    int rc;
    while ((rc = lines.next()) == 1) {
        // The line is taken as bytes, so a NUL inside it is copied, not an end.
        const std::string_view line(lines.line(), lines.size());
        size_t pos = 0;
        for (size_t hit; (hit = line.find(old, pos)) != std::string_view::npos; pos = hit + old.size()) {
            if (!out.put(line.data() + pos, hit - pos) || !out.put(szNew, cbNew)) {
                OLIBC_ERR_SET(OLIBC_ERR_WRITE);
                return -1;
            }
            ++nReplaced;
        }
        if (!out.put(line.data() + pos, line.size() - pos)) {
            OLIBC_ERR_SET(OLIBC_ERR_WRITE);
            return -1;
        }
    }
    if (nReplaced == 0) {
        OLIBC_ERR_SET(OLIBC_ERR_NOT_FOUND);
        return 0;
    }
    if (rc < 0) {
        OLIBC_ERR_SET(OLIBC_ERR_READ);
        return -1;
    }
    // A failed close or rename takes the temporary file away as well: left
    // beside the target, nothing would ever remove it.
    if (int err = rw.commit(out)) {
        OLIBC_ERR_SET(err);
        return -1;
    }
    return nReplaced;
}
