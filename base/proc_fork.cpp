#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

#include "base/error.h"
#include "base/internal/proc_util.h"
#include "base/log.h"
#include "base/unique.h"
#include "base/lock.h"
#include "base/proc.h"

extern char **environ;

namespace {

// The child's whole environment under OLIBC_FORK_PATH_ENV. It lives in
// static storage so that the child swaps environments without allocating.
char *sPathOnlyEnviron[2];

void CloseFrom(int first, long limit)
{
    if (limit <= first) {
        return;
    }
    if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(limit - 1), 0) == 0) {
        return;
    }
    for (long fd = first; fd < limit; ++fd) {
        close(static_cast<int>(fd));
    }
}

// Keeps the caller's error record as it was: preparing the child is not the
// call's own outcome.
void LockTableMakeQuietly()
{
    int code = OLIBCErrorGetCode();
    const char *file = OLIBCErrorGetFile();
    int line = OLIBCErrorGetLine();
    OLIBCFileLockTableGet();
    OLIBCErrorSet(code, file, line);
}

}  // namespace

int OLIBCProcFork(int flags)
{
    // Whatever the child needs is made here, before the fork: a child that
    // goes on to exec may only make async-signal-safe calls, and allocating,
    // the environment functions and sysconf are not among them.
    std::unique_ptr<char, ovri::FreeDeleter> pathEntry;
    if (flags & OLIBC_FORK_PATH_ENV) {
        if (const char *path = getenv("PATH")) {
            size_t cb = strlen("PATH=") + strlen(path) + 1;
            pathEntry.reset(static_cast<char *>(malloc(cb)));
            if (!pathEntry) {
                OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
                return -1;
            }
            snprintf(pathEntry.get(), cb, "PATH=%s", path);
        }
    }
    if (flags & (OLIBC_FORK_CLOSE_LOCKS | OLIBC_FORK_CLOSE_FDS)) {
        LockTableMakeQuietly();
    }
    long openMax = (flags & OLIBC_FORK_CLOSE_FDS) ? sysconf(_SC_OPEN_MAX) : 0;

    pid_t pid = ovri::proc::Fork(ovri::proc::ForkFlush::kFirst);
    if (pid < 0) {
        OLIBC_ERR_SET(OLIBC_ERR_FORK);
        return -1;
    }
    if (pid > 0) {
        if (!(flags & OLIBC_FORK_DETACH)) {
            return pid;
        }
        int status = 0;
        if (ovri::proc::WaitRetry(pid, &status) < 0) {
            return errno == ECHILD ? 1 : -1;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
    }

    if (flags & OLIBC_FORK_NICE_ZERO) {
        setpriority(PRIO_PROCESS, 0, 0);
    }
    if (flags & OLIBC_FORK_PATH_ENV) {
        // The entry now belongs to the child's environment for good.
        sPathOnlyEnviron[0] = pathEntry.release();
        sPathOnlyEnviron[1] = nullptr;
        environ = sPathOnlyEnviron;
    }
    if (flags & (OLIBC_FORK_CLOSE_LOCKS | OLIBC_FORK_CLOSE_FDS)) {
        OLIBCFileLockTableCloseAll();
    }
    if (flags & OLIBC_FORK_STDIO_NULL) {
        ovri::proc::StdioOntoDevNull();
    }
    if (flags & OLIBC_FORK_CLOSE_FDS) {
        CloseFrom(3, openMax);
    }
    if (flags & OLIBC_FORK_DETACH) {
        pid_t grandchild = ovri::proc::Fork(ovri::proc::ForkFlush::kNo);
        if (grandchild < 0) {
            LOGE("Failed to fork(). errno=[%d/%m]", errno);
            _exit(255);
        }
        if (grandchild > 0) {
            _exit(0);
        }
        usleep(1);
    }
    if (flags & OLIBC_FORK_SETSID) {
        setsid();
    }
    if (flags & OLIBC_FORK_CHDIR_ROOT) {
        if (chdir("/") != 0) {
            // Not looked at: the child runs on in its inherited folder.
        }
    }
    return 0;
}
