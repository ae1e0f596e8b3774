/*
 * Variadic front of OLIBCProcPopenV: builds an argument vector from szPath, szArg and the
 * remaining arguments, then opens the stream from it.
 */
#include <stdarg.h>
#include <stdio.h>

#include "base/error.h"
#include "base/internal/proc_util.h"
#include "base/proc.h"

FILE *OLIBCProcPopen(const char *szPath, const char *szMode, const char *szArg, ...)
{
    // Only nulls are refused here, before the argument list is read; the mode is checked by
    // OLIBCProcPopenV.
    if (szPath == nullptr || szMode == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    va_list ap;
    va_start(ap, szArg);
    ovri::proc::ArgVector argv = ovri::proc::ArgVectorBuild(szPath, szArg, ap);
    va_end(ap);
    if (!argv) {
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return OLIBCProcPopenV(szPath, szMode, argv.get());
}
