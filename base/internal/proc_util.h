// Pieces the process helpers share. Everything a child runs between fork and
// exec is async-signal-safe: what needs memory, the password database or the
// log is prepared by the parent before it forks.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "base/unique.h"

namespace ovri::proc {

// Puts fd on target for the program to inherit. When fd already is target
// only its close-on-exec flag is cleared, since dup2 onto itself would leave
// it set. Async-signal-safe.
inline bool MoveOnto(int fd, int target)
{
    if (fd == target) {
        return fcntl(fd, F_SETFD, 0) == 0;
    }
    return dup2(fd, target) == target;
}

// Standard input, output and error onto "/dev/null"; left as they are when
// it cannot be opened. Async-signal-safe.
inline void StdioOntoDevNull()
{
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    for (int target = 0; target <= 2; ++target) {
        MoveOnto(fd, target);
    }
    if (fd > 2) {
        close(fd);
    }
}

// Whether the process's buffered output is written out before a fork, so
// that a child that leaves through exit() cannot write it a second time.
enum class ForkFlush : bool { kNo, kFirst };

// The one fork of the process helpers: the child's id in the parent, 0 in
// the child, -1 with errno when no child could be made. The caller records
// OLIBC_ERR_FORK itself, under its own name, where its callers look for it.
inline pid_t Fork(ForkFlush flush)
{
    if (flush == ForkFlush::kFirst) {
        fflush(nullptr);
    }
    return fork();
}

// waitpid with no options, again while a signal interrupts it.
inline pid_t WaitRetry(pid_t pid, int *status)
{
    pid_t rc;
    do {
        rc = waitpid(pid, status, 0);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

using ArgVector = std::unique_ptr<const char *[], FreeDeleter>;

// The vector a program is run with: szPath, the arguments from szFirst up to
// the first null pointer, a null. Empty when it cannot be allocated.
inline ArgVector ArgVectorBuild(const char *szPath, const char *szFirst, va_list ap)
{
    size_t count = 0;
    if (szFirst != nullptr) {
        va_list probe;
        va_copy(probe, ap);
        for (count = 1; va_arg(probe, const char *) != nullptr; ++count) {
        }
        va_end(probe);
    }
    ArgVector argv(static_cast<const char **>(calloc(count + 2, sizeof(const char *))));
    if (!argv) {
        return argv;
    }
    argv[0] = szPath;
    if (count > 0) {
        argv[1] = szFirst;
        for (size_t i = 2; i <= count; ++i) {
            argv[i] = va_arg(ap, const char *);
        }
    }
    return argv;
}

// The identity of a program file's owner, looked up by the parent so that the
// child can take it on with system calls alone.
struct OwnerIds {
    bool found = false;  // false: the switch is refused and the program not run
    uid_t uid = 0;
    gid_t gid = 0;
    std::unique_ptr<gid_t[], FreeDeleter> groups;
    int groupCount = 0;
};

// Looks up the owner of szPath (following links) with the supplementary
// groups initgroups would give it; false when either cannot be had. The owner
// comes from the credential switch's own lookup, which logs why it could not.
bool OwnerIdsLookup(const char *szPath, OwnerIds *ids);

// Takes on the owner's identity for good: groups, then all three group ids,
// then all three user ids, so the program cannot regain root. For the child
// between fork and exec: system calls only.
inline bool OwnerIdsApply(const OwnerIds &ids)
{
    return ids.found && setgroups(static_cast<size_t>(ids.groupCount), ids.groups.get()) == 0 &&
           setresgid(ids.gid, ids.gid, ids.gid) == 0 && setresuid(ids.uid, ids.uid, ids.uid) == 0;
}

}  // namespace ovri::proc
