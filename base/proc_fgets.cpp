#include <errno.h>
#include <stdio.h>

#include "base/error.h"
#include "base/file_io.h"
#include "base/proc.h"

char *OLIBCProcFgets(char *szBuf, int cbBuf, FILE *pFile)
{
    // errno is left as the caller had it, whatever the outcome.
    if (szBuf == nullptr || cbBuf <= 0 || pFile == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return ovri::file::RetryInterrupted([&] { return fgets(szBuf, cbBuf, pFile); },
                                        [](char *rc) { return rc == nullptr; });
}
