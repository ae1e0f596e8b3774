#include <stdio.h>
#include <unistd.h>

#include "base/error.h"
#include "base/unique.h"

// Appends one line and has it on disk before returning: the update log must
// survive a power cut right after the event it records. A line that did not
// reach the disk is reported, so the caller never believes a log it lost.
int OLIBCErrorLogSet(const char *path, const char *text)
{
    if (path == nullptr || text == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    ovri::UniqueFile fp(fopen(path, "a+e"));
    if (!fp) {
        OLIBC_ERR_SET(OLIBC_ERR_OPEN);
        return -1;
    }
    if (fprintf(fp.get(), "%s", text) < 0 || fputs("\n", fp.get()) == EOF) {
        OLIBC_ERR_SET(OLIBC_ERR_WRITE);
        return -1;
    }
    bool written = fflush(fp.get()) == 0;
    written = fsync(fileno(fp.get())) == 0 && written;
    written = fp.close() == 0 && written;
    if (!written) {
        OLIBC_ERR_SET(OLIBC_ERR_WRITE);
        return -1;
    }
    return 0;
}
