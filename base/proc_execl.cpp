#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error.h"
#include "base/internal/proc_util.h"
#include "base/unique.h"
#include "base/proc.h"

namespace {

// While the call waits, children must stay waitable: with SA_NOCLDWAIT or
// an ignored SIGCHLD the kernel reaps them itself, and the program's exit
// status would be lost. Restored on every path of the parent.
class ChildrenWaitable {
public:
    ChildrenWaitable()
    {
        struct sigaction act;
        if (sigaction(SIGCHLD, nullptr, &act) != 0) {
            return;
        }
        if (act.sa_flags & SA_NOCLDWAIT) {
            act.sa_flags &= ~SA_NOCLDWAIT;
            noCldWait_ = true;
        }
        if (!(act.sa_flags & SA_SIGINFO) && act.sa_handler == SIG_IGN) {
            act.sa_handler = SIG_DFL;
            ignored_ = true;
        }
        if (noCldWait_ || ignored_) {
            sigaction(SIGCHLD, &act, nullptr);
        }
    }
    ~ChildrenWaitable()
    {
        if (!noCldWait_ && !ignored_) {
            return;
        }
        struct sigaction act;
        if (sigaction(SIGCHLD, nullptr, &act) != 0) {
            return;
        }
        if (noCldWait_) {
            act.sa_flags |= SA_NOCLDWAIT;
        }
        if (ignored_) {
            act.sa_flags &= ~SA_SIGINFO;
            act.sa_handler = SIG_IGN;
        }
        sigaction(SIGCHLD, &act, nullptr);
    }
    ChildrenWaitable(const ChildrenWaitable &) = delete;
    ChildrenWaitable &operator=(const ChildrenWaitable &) = delete;

private:
    bool noCldWait_ = false;
    bool ignored_ = false;
};

// The program's exit status, or -1 when it cannot be had.
int RunAndWait(const char *szPath, int flags, const char *const *argv, const ovri::proc::OwnerIds &owner)
{
    ChildrenWaitable waitable;
    pid_t pid = OLIBCProcFork(flags);
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // 255 for the parent: the program did not run.
        if (!(flags & OLIBC_EXEC_AS_OWNER) || ovri::proc::OwnerIdsApply(owner)) {
            execv(szPath, const_cast<char *const *>(argv));
        }
        _exit(255);
    }
    int status = 0;
    // No child to wait for is a failure too: the status is unknown, and
    // taking it for 0 would report a program that may have failed as done.
    if (ovri::proc::WaitRetry(pid, &status) < 0 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace

int OLIBCProcExecl(const char *szPath, int flags, const char *szArg, ...)
{
    // The vector and the owner's identity are made before the fork, so that
    // the child needs nothing but system calls before it runs the program.
    va_list ap;
    va_start(ap, szArg);
    ovri::proc::ArgVector argv = ovri::proc::ArgVectorBuild(szPath, szArg, ap);
    va_end(ap);
    if (!argv) {
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    ovri::proc::OwnerIds owner;
    if (flags & OLIBC_EXEC_AS_OWNER) {
        // An owner that cannot be had refuses the program in the child, as
        // the switch itself would: the caller sees 255.
        ovri::proc::OwnerIdsLookup(szPath, &owner);
    }
    int rc = RunAndWait(szPath, flags, argv.get(), owner);
    if (rc < 0) {
        OLIBC_ERR_SET(OLIBC_ERR_SYSTEM);
    }
    return rc;
}
