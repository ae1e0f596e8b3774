#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/internal/proc_util.h"
#include "base/proc_owner.h"

ovri::proc::Child::Child(pid_t pid)
    : pid_(pid > 0 ? pid : -1), pidfd_(pid > 0 ? PidfdOpen(pid) : -1)
{
}

ovri::proc::Child &ovri::proc::Child::operator=(Child &&o) noexcept
{
    if (this != &o) {
        reset();
        pid_ = std::exchange(o.pid_, -1);
        pidfd_ = std::move(o.pidfd_);
    }
    return *this;
}

ovri::proc::Child::~Child()
{
    reset();
}

void ovri::proc::Child::reset()
{
    if (pid_ > 0) {
        // Through the pidfd the signal can only reach this child, never a
        // process that took over its id.
        if (!pidfd_ || PidfdSignal(pidfd_.get(), SIGKILL) != 0) {
            kill(pid_, SIGKILL);
        }
        int status;
        WaitRetry(pid_, &status);
    }
    pid_ = -1;
    pidfd_.reset();
}

int ovri::proc::Child::wait(int timeoutMs, int *pStatus)
{
    if (pid_ <= 0) {
        errno = ECHILD;
        return -1;
    }
    if (timeoutMs < 0) {
        if (WaitRetry(pid_, pStatus) == pid_) {
            pid_ = -1;
            pidfd_.reset();
            return 1;
        }
        if (errno == ECHILD) {
            pid_ = -1;
            pidfd_.reset();
        }
        return -1;
    }
    if (timeoutMs > 0) {
        // The pidfd becomes readable when the child ends.
        struct pollfd end = {pidfd_.get(), POLLIN, 0};
        poll(&end, pidfd_ ? 1 : 0, timeoutMs);
    }
    for (;;) {
        pid_t rc = waitpid(pid_, pStatus, WNOHANG);
        if (rc == pid_) {
            pid_ = -1;
            pidfd_.reset();
            return 1;
        }
        if (rc == 0) {
            return 0;
        }
        if (errno != EINTR) {
            // Reaped by someone else (an ignored SIGCHLD): its outcome is
            // unknown, and its id may already be another process's.
            if (errno == ECHILD) {
                pid_ = -1;
                pidfd_.reset();
            }
            return -1;
        }
    }
}
