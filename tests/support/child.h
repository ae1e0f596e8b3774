// Running a case in a forked child, so that process-wide state (identities,
// umask, limits, signal actions, namespaces, cached handles) stays out of
// the test process, and a call that waits for ever fails its case instead
// of holding the suite.
#pragma once

#include <functional>
#include <string>
#include <type_traits>

namespace testsupport {

// What a child gives that ended itself because the call under test had not
// returned by its alarm (EndWhenHung).
inline constexpr int kHungStatus = 124;

// What a child gives when a check failed in it, whatever its function
// returned: apart from the small codes the functions give themselves.
inline constexpr int kFailedStatus = 100;

// In a child: a call that waits for ever ends the child with kHungStatus
// after the seconds, so that the case can tell a hang from a failure.
void EndWhenHung(unsigned seconds = 20);

// Runs fn in a forked child and gives its exit status: fn's own (0 for a
// function without one), kFailedStatus when a check failed in the child,
// 128 + the signal when it was killed (SIGALRM after the timeout unless
// EndWhenHung chose otherwise), -1 when no child could be made.
int InChildStatus(const std::function<int()> &fn, unsigned timeoutSeconds = 30);

template <typename F>
int InChild(F &&fn, unsigned timeoutSeconds = 30)
{
    if constexpr (std::is_void_v<std::invoke_result_t<F &>>) {
        return InChildStatus(
            [&] {
                fn();
                return 0;
            },
            timeoutSeconds);
    } else {
        return InChildStatus([&] { return static_cast<int>(fn()); }, timeoutSeconds);
    }
}

// Runs the checks in a child; their failures show in its output and fail
// the case here.
void ExpectInChild(const std::function<void()> &checks, const std::string &what = "");

}  // namespace testsupport
