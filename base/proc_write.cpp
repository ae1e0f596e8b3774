#include <errno.h>
#include <unistd.h>

#include "base/error.h"
#include "base/file_io.h"
#include "base/proc.h"

// A short write is handed back as it is: the caller knows what is left.
ssize_t OLIBCProcWrite(int fd, const void *pBuf, size_t cbBuf)
{
    // errno is left as the caller had it, whatever the outcome.
    if (pBuf == nullptr || cbBuf == 0 || fd < 0) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return ovri::file::WriteRetry(fd, pBuf, cbBuf);
}
