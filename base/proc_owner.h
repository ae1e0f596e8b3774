// Owners of what the process helpers start: a child that runs while its
// parent goes on, and a pipe stream to or from a program. Every way out of
// the owner's scope ends them, so that no program keeps writing into a file
// its caller has given up on and no zombie stays behind.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <utility>

#include "base/unique.h"

namespace ovri::proc {

// A process descriptor for the process pid, or -1 with errno set (ESRCH when
// it is gone; ENOSYS or EPERM where the kernel gives none). Unlike the
// number, the descriptor never comes to name a process that took the
// number over.
int PidfdOpen(pid_t pid);
// Sends sig (0: only looks) to the process of the descriptor: 0, or -1
// with errno set (ESRCH once it has ended).
int PidfdSignal(int pidfd, int sig);

// A child process of ours, held by its id and a process descriptor. The
// destructor kills a child that still runs (SIGKILL) and reaps it.
class Child {
public:
    Child() = default;
    // Takes over the child with this id (as OLIBCProcSpawnOut gives it);
    // a negative id makes an empty owner.
    explicit Child(pid_t pid);
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    Child(Child &&o) noexcept : pid_(std::exchange(o.pid_, -1)), pidfd_(std::move(o.pidfd_)) {}
    Child &operator=(Child &&o) noexcept;
    ~Child();

    pid_t pid() const { return pid_; }
    explicit operator bool() const { return pid_ > 0; }

    // Waits up to timeoutMs milliseconds (0: only looks; negative: until it
    // ends) for the child's end: 1 with its wait status in *pStatus once it
    // has ended and been reaped, 0 while it still runs, -1 when it cannot be
    // waited for. The wait is cut short by the child's end; without a
    // process descriptor the whole timeout passes. Once reaped, the owner is
    // empty.
    int wait(int timeoutMs, int *pStatus);

    // Kills the child if it still runs and reaps it; the owner is empty
    // afterwards.
    void reset();

private:
    pid_t pid_ = -1;
    ovri::UniqueFd pidfd_;
};

// OLIBCProcSpawnOut with its child handed to the owner in the same call, so
// that no caller holds a started child without one: an empty owner, with
// the error recorded, when it could not be started.
Child SpawnOut(const char *szPath, int flags, const char *const rgszArgv[], int fdOut);

// A stream of OLIBCProcPopen / OLIBCProcPopenV. The destructor closes it
// with OLIBCProcPclose, which waits for its program.
class PipeStream {
public:
    PipeStream() = default;
    explicit PipeStream(FILE *fp) : fp_(fp) {}
    PipeStream(const PipeStream &) = delete;
    PipeStream &operator=(const PipeStream &) = delete;
    PipeStream(PipeStream &&o) noexcept : fp_(std::exchange(o.fp_, nullptr)) {}
    PipeStream &operator=(PipeStream &&o) noexcept;
    ~PipeStream();

    FILE *get() const { return fp_; }
    explicit operator bool() const { return fp_ != nullptr; }

    // Closes now: OLIBCProcPclose's result (the program's raw wait status,
    // -1 on failure), 0 when the owner is empty.
    int close();

private:
    FILE *fp_ = nullptr;
};

}  // namespace ovri::proc
