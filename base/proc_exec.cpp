#include "base/proc.h"

int OLIBCProcExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3,
                  const char *szArg4)
{
    // Quiet, detached from the caller's terminal and locks, with nothing of
    // the caller's environment but PATH; the caller's folder is left as "/".
    return OLIBCProcExecl(szPath, OLIBC_FORK_TOOL, szArg1, szArg2, szArg3, szArg4, nullptr);
}
