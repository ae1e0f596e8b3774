#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/proc_owner.h"

// The process descriptor calls are made by number: not every C library the
// programs are built with wraps them, and the header of this release
// declares them without C linkage.

int ovri::proc::PidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int ovri::proc::PidfdSignal(int pidfd, int sig)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}
