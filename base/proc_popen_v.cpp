#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "base/error.h"
#include "base/internal/proc_popen_list.h"
#include "base/internal/proc_util.h"
#include "base/log.h"
#include "base/unique.h"
#include "base/proc.h"

// Recorded under the name of the pipe family, where callers look for it;
// the build gives this file that name, "proc_popen", from the list of units
// beside the base library in the top CMakeLists.txt.

namespace {

enum class Into { Output, Error, Both };

struct Mode {
    bool read = false;
    bool write = false;
    Into into = Into::Output;  // read mode: what goes into the pipe
    bool keepCloexec = false;
    bool asOwner = false;
};

bool ModeParse(const char *szMode, Mode *mode)
{
    for (const char *p = szMode; *p != '\0'; ++p) {
        switch (*p) {
        case 'r': mode->read = true; break;
        case 'w': mode->write = true; break;
        case 'B': mode->into = Into::Both; break;
        case 'E': mode->into = Into::Error; break;
        case 'e': mode->keepCloexec = true; break;
        case 'p': mode->asOwner = true; break;
        default: return false;
        }
    }
    return mode->read != mode->write;
}

// The descriptors of the streams already open: another program must not hold
// them, or the program at their other end would never see end of input.
// Taken under the list lock, before the fork, so the child need not walk
// streams.
struct OpenStreams {
    std::unique_ptr<int[], ovri::FreeDeleter> fds;
    size_t count = 0;
};

bool OpenStreamsCollect(OpenStreams *streams)
{
    size_t count = 0;
    for (POPEN_ENTRY *e = gPopenList; e != nullptr; e = e->pNext) {
        ++count;
    }
    streams->fds.reset(static_cast<int *>(malloc((count + 1) * sizeof(int))));
    if (!streams->fds) {
        return false;
    }
    for (POPEN_ENTRY *e = gPopenList; e != nullptr; e = e->pNext) {
        streams->fds[streams->count++] = fileno(e->pFile);
    }
    return true;
}

// Between fork and exec: system calls only.
[[noreturn]] void ChildRun(const char *szPath, const Mode &mode, int end, const OpenStreams &streams,
                           const ovri::proc::OwnerIds &owner, const char *const rgszArgv[])
{
    if (mode.read) {
        if (mode.into != Into::Error) {
            ovri::proc::MoveOnto(end, 1);
        }
        if (mode.into != Into::Output) {
            ovri::proc::MoveOnto(end, 2);
        }
    } else {
        ovri::proc::MoveOnto(end, 0);
    }
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        if (mode.write) {
            ovri::proc::MoveOnto(null, 1);
            ovri::proc::MoveOnto(null, 2);
        } else {
            ovri::proc::MoveOnto(null, 0);
            if (mode.into == Into::Error) {
                ovri::proc::MoveOnto(null, 1);
            }
            if (mode.into == Into::Output) {
                ovri::proc::MoveOnto(null, 2);
            }
        }
        if (null > 2) {
            close(null);
        }
    }
    for (size_t i = 0; i < streams.count; ++i) {
        if (streams.fds[i] > 2) {
            close(streams.fds[i]);
        }
    }
    if (!mode.asOwner || ovri::proc::OwnerIdsApply(owner)) {
        execv(szPath, const_cast<char *const *>(rgszArgv));
    }
    _exit(127);
}

// The stream never reached the caller, so nobody else will wait for the
// program: it is stopped and reaped here rather than left running.
void ChildStop(pid_t pid)
{
    int status;
    kill(pid, SIGKILL);
    ovri::proc::WaitRetry(pid, &status);
}

}  // namespace

FILE *OLIBCProcPopenV(const char *szPath, const char *szMode, const char *const rgszArgv[])
{
    Mode mode;
    if (szPath == nullptr || szMode == nullptr || rgszArgv == nullptr || !ModeParse(szMode, &mode)) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    ovri::proc::OwnerIds owner;
    if (mode.asOwner) {
        // An owner that cannot be had refuses the program in the child.
        ovri::proc::OwnerIdsLookup(szPath, &owner);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        OLIBC_ERR_SET(OLIBC_ERR_PIPE);
        return nullptr;
    }
    ovri::UniqueFd readEnd(fds[0]);
    ovri::UniqueFd writeEnd(fds[1]);
    ovri::UniqueFd &mine = mode.read ? readEnd : writeEnd;
    ovri::UniqueFd &childs = mode.read ? writeEnd : readEnd;

    std::unique_ptr<POPEN_ENTRY, ovri::FreeDeleter> entry(static_cast<POPEN_ENTRY *>(calloc(1, sizeof(POPEN_ENTRY))));
    if (!entry) {
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }

    OpenStreams streams;
    PopenListLock();
    if (!OpenStreamsCollect(&streams)) {
        PopenListUnlock();
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pid_t pid = ovri::proc::Fork(ovri::proc::ForkFlush::kNo);
    entry->pid = pid;
    PopenListUnlock();
    if (pid == 0) {
        ChildRun(szPath, mode, childs.get(), streams, owner, rgszArgv);
    }

    childs.reset();
    if (pid < 0) {
        OLIBC_ERR_SET(OLIBC_ERR_FORK);
        return nullptr;
    }
    if (!mode.keepCloexec && fcntl(mine.get(), F_SETFD, 0) != 0) {
        LOGE("fcntl failed, %m");
    }
    FILE *fp = fdopen(mine.get(), mode.read ? "r" : "w");
    if (fp == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_OPEN);
        mine.reset();
        ChildStop(pid);
        return nullptr;
    }
    mine.release();

    PopenListLock();
    entry->pFile = fp;
    entry->pNext = gPopenList;
    gPopenList = entry.release();
    PopenListUnlock();
    return fp;
}
