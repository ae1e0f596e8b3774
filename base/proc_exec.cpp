#include "base/proc.h"

int OLIBCProcExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3,
                  const char *szArg4)
{
    // Quiet, detached from the caller's terminal and locks, with nothing of
    // the caller's environment but PATH; the caller's folder is left as "/".
    const int flags = OLIBC_FORK_NICE_ZERO | OLIBC_FORK_SETSID | OLIBC_FORK_CHDIR_ROOT | OLIBC_FORK_PATH_ENV |
                      OLIBC_FORK_CLOSE_LOCKS | OLIBC_FORK_STDIO_NULL;
    return OLIBCProcExecl(szPath, flags, szArg1, szArg2, szArg3, szArg4, nullptr);
}
