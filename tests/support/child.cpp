/*
 * Runs a function in a forked child and gives back one exit status. The child arms an alarm, runs
 * the function and exits with kFailedStatus when gtest recorded a failure; the parent waits for
 * it.
 */
#include "tests/support/child.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testsupport {

void EndWhenHung(unsigned seconds)
{
    // The handler calls _exit, which may be called from a signal handler, and replaces SIGALRM's
    // default kill, so a hang gives kHungStatus rather than 128 + SIGALRM.
    signal(SIGALRM, [](int) { _exit(kHungStatus); });
    alarm(seconds);
}

int InChildStatus(const std::function<int()> &fn, unsigned timeoutSeconds)
{
    // Buffered output would otherwise be written twice, once by each side.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        alarm(timeoutSeconds);
        int rc = fn();
        fflush(nullptr);
        // Only the low 8 bits of the status reach the parent, so a function result of 256 reads as
        // 0.
        _exit(::testing::Test::HasFailure() ? kFailedStatus : rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child killed by SIGKILL (9) gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ExpectInChild(const std::function<void()> &checks, const std::string &what)
{
    EXPECT_EQ(InChild(checks), 0) << what;
}

}  // namespace testsupport
