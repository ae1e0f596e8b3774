#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/error.h"
#include "base/internal/proc_util.h"
#include "base/proc.h"
#include "base/unique.h"

namespace {

// A detached child has no id to wait for, closing every descriptor would
// take the output's with it, and the owner switch belongs to the waiting
// helper.
constexpr int kRefusedFlags = OLIBC_FORK_DETACH | OLIBC_FORK_CLOSE_FDS | OLIBC_EXEC_AS_OWNER;

}  // namespace

int OLIBCProcSpawnOut(const char *szPath, int flags, const char *const rgszArgv[], int fdOut)
{
    if (szPath == nullptr || rgszArgv == nullptr || fdOut < 0 || (flags & kRefusedFlags) != 0) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The child puts a copy above the standard streams on its output: the
    // caller's own descriptor may be one of them, which "/dev/null" would
    // replace first. The copy closes when the program starts.
    ovri::UniqueFd out(fcntl(fdOut, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!out) {
        OLIBC_ERR_SET(errno == EBADF ? OLIBC_ERR_BAD_PARAMETER : OLIBC_ERR_SYSTEM);
        return -1;
    }
    pid_t pid = OLIBCProcFork(flags);
    if (pid == 0) {
        // Between fork and exec: system calls only. 255 tells the caller the
        // program did not run, as OLIBCProcExecl's children do.
        if (ovri::proc::MoveOnto(out.get(), STDOUT_FILENO)) {
            execv(szPath, const_cast<char *const *>(rgszArgv));
        }
        _exit(255);
    }
    return pid;
}
