#include <errno.h>
#include <unistd.h>

#include "base/error.h"
#include "base/internal/proc_util.h"
#include "base/log.h"
#include "base/proc.h"

// Recorded under the name of the fork family, where callers look for it;
// the build gives this file that name, "proc_fork", from the list of units
// beside the base library in the top CMakeLists.txt.

int OLIBCProcForkCloseIO(void)
{
    pid_t pid = ovri::proc::Fork(ovri::proc::ForkFlush::kNo);
    if (pid < 0) {
        LOGE("fork error, errno=%m");
        OLIBC_ERR_SET(OLIBC_ERR_FORK);
        return -1;
    }
    if (pid == 0) {
        ovri::proc::StdioOntoDevNull();
    }
    return pid;
}
