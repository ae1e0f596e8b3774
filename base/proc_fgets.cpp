#include <errno.h>
#include <stdio.h>

#include "base/error.h"
#include "base/internal/proc_util.h"
#include "base/proc.h"

char *OLIBCProcFgets(char *szBuf, int cbBuf, FILE *pFile)
{
    ovri::proc::ErrnoKeeper keep;
    if (szBuf == nullptr || cbBuf <= 0 || pFile == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return ovri::proc::RetryInterrupted([&] { return fgets(szBuf, cbBuf, pFile); },
                                        [](char *rc) { return rc == nullptr; });
}
