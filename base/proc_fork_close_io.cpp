#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include "base/error.h"
#include "base/internal/proc_util.h"
#include "base/proc.h"

// Recorded under the name of the fork family, where callers look for it.
#undef OVRI_SRC_NAME
#define OVRI_SRC_NAME "proc_fork"

int OLIBCProcForkCloseIO(void)
{
    pid_t pid = fork();
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d fork error, errno=%m", OVRI_SRC_NAME, __LINE__);
        OLIBC_ERR_SET(OLIBC_ERR_FORK);
        return -1;
    }
    if (pid == 0) {
        ovri::proc::StdioOntoDevNull();
    }
    return pid;
}
