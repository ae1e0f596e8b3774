#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "base/file.h"
#include "base/atomic_replace.h"
#include "base/file_io.h"
#include "base/unique.h"

namespace {

// A missing file is written directly. It is made only where nothing stands,
// not even a dangling link, so that a link planted under the name cannot
// make root create a file somewhere else.
int CreateNew(const char *szPath, const char *szFormat, const char *szKey, const char *szValue)
{
    ovri::UniqueFd fd(open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        OLIBC_ERR_SET(OLIBC_ERR_OPEN);
        return -1;
    }
    ovri::file::Buf text;
    if (!text.format(szFormat, szKey, szValue) || !ovri::file::WriteAll(fd.get(), text.data(), text.size()) ||
        fsync(fd.get()) != 0) {
        OLIBC_ERR_SET(OLIBC_ERR_WRITE);
        return -1;
    }
    if (fd.close() != 0) {
        OLIBC_ERR_SET(OLIBC_ERR_WRITE);
        return -1;
    }
    return 1;
}

// The text that stands for the key when a key line is replaced: the line's
// own text before its first '=', as OLIBCFileLineKeyMatch left it in the
// tested copy. A key line without '=' is all key; its line end is dropped so
// that the line becomes that text, the format's '=' and the new value.
void KeyTextOfLine(char *szTested, const char *szLine, size_t cbLine)
{
    if (memchr(szLine, '=', cbLine) == nullptr) {
        size_t len = strlen(szTested);
        if (len > 0 && szTested[len - 1] == '\n') {
            szTested[len - 1] = '\0';
        }
    }
}

}  // namespace

int OLIBCFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue, const char *szFormat)
{
    if (!szKey || !szValue || !szPath) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // One call writes one line: a line end inside the key or the value would
    // let the caller's data add lines (other keys) to a settings file. A
    // carriage return counts as one, since readers of these files outside
    // this library may end a line there.
    if (strpbrk(szKey, "\r\n") || strpbrk(szValue, "\r\n")) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *format = szFormat ? szFormat : "%s=%s\n";

    ovri::file::Rewrite rw;
    if (int err = rw.begin(szPath)) {
        if (rw.missing()) {
            return CreateNew(szPath, format, szKey, szValue);
        }
        OLIBC_ERR_SET(err);
        return -1;
    }

    ovri::file::LineReader lines(rw.in());
    ovri::file::Writer out(rw.out());
    ovri::file::Buf test;
    ovri::file::Buf text;
    bool fSeen = false;
    bool fEmpty = true;
    bool fEndsWithLf = true;
    int rc;
    while ((rc = lines.next()) == 1) {
        const char *line = lines.line();
        size_t cb = lines.size();
        fEmpty = false;
        fEndsWithLf = line[cb - 1] == '\n';
        if (!test.assign(line, cb)) {
            OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        if (!OLIBCFileLineKeyMatch(test.data(), szKey)) {
            if (!out.put(line, cb)) {
                OLIBC_ERR_SET(OLIBC_ERR_WRITE);
                return -1;
            }
            continue;
        }
        if (fSeen) {
            continue;  // the first line of the key holds the value; the others go
        }
        fSeen = true;
        KeyTextOfLine(test.data(), line, cb);
        if (!text.format(format, test.data(), szValue) || !out.put(text.data(), text.size())) {
            OLIBC_ERR_SET(OLIBC_ERR_WRITE);
            return -1;
        }
    }
    if (rc < 0) {
        OLIBC_ERR_SET(OLIBC_ERR_WRITE);
        return -1;
    }
    if (!fSeen) {
        // The new line must not run on from a last line that lacks its LF.
        if ((!fEmpty && !fEndsWithLf && !out.put("\n", 1)) || !text.format(format, szKey, szValue) ||
            !out.put(text.data(), text.size())) {
            OLIBC_ERR_SET(OLIBC_ERR_WRITE);
            return -1;
        }
    }
    if (int err = rw.commit(out)) {
        OLIBC_ERR_SET(err);
        return -1;
    }
    return 1;
}
