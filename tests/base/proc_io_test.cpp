// The process-alive test, the pid-file reader, and the line read and write
// that survive a signal or two.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/base.h"
#include "tests/base/proc_test_util.h"

namespace {

using testsupport::InChild;
using proctest::NoLeakTest;
using proctest::ReadAll;
using testsupport::TempDir;
using proctest::WriteFile;

class ProcIo : public NoLeakTest {};

TEST_F(ProcIo, AliveSeesProcessesOfOthersAndNotUnusedIds)
{
    // Ids run below pid_max, so that one is never in use.
    int unused = std::stoi(ReadAll("/proc/sys/kernel/pid_max"));
    EXPECT_EQ(InChild([&] {
                  struct passwd *pw = getpwnam(proctest::kOwnerName);
                  ASSERT_NE(pw, nullptr);
                  ASSERT_EQ(setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid), 0);
                  EXPECT_EQ(OLIBCProcAlive(getppid()), 1);  // root's: kill gives EPERM
                  EXPECT_EQ(OLIBCProcAlive(getpid()), 1);
                  EXPECT_EQ(OLIBCProcAlive(unused), 0);
              }),
              0);
}

TEST_F(ProcIo, ReadPidFileTakesTheNumberAtTheStart)
{
    struct {
        const char *content;
        int pid;
    } cases[] = {
        {"1234\n", 1234}, {"1234", 1234}, {"  42\n", 42}, {"\n\t7\n", 7},
        {"", 0},          {"abc\n", 0},   {"12ab\n", 12},
    };
    TempDir dir;
    std::string path = dir / "pid";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        WriteFile(path, c.content);
        EXPECT_EQ(OLIBCProcReadPidFile(path.c_str()), c.pid);
    }
    EXPECT_EQ(OLIBCProcReadPidFile((dir / "missing").c_str()), -1);
    EXPECT_EQ(OLIBCProcReadPidFile(nullptr), -1);
}

TEST_F(ProcIo, BadArgumentsAreRefusedAndErrnoKept)
{
    char buf[16];
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    FILE *fp = fdopen(fds[0], "r");
    ASSERT_NE(fp, nullptr);
    struct BadCase {
        const char *name;
        std::function<bool()> refused;
        const char *file;
    };
    const BadCase cases[] = {
        {"fgets size 0", [&] { return OLIBCProcFgets(buf, 0, fp) == nullptr; }, "proc_fgets"},
        {"fgets size -1", [&] { return OLIBCProcFgets(buf, -1, fp) == nullptr; }, "proc_fgets"},
        {"fgets no stream", [&] { return OLIBCProcFgets(buf, 16, nullptr) == nullptr; }, "proc_fgets"},
        {"fgets no buffer", [&] { return OLIBCProcFgets(nullptr, 16, fp) == nullptr; }, "proc_fgets"},
        {"write count 0", [&] { return OLIBCProcWrite(fds[1], "x", 0) == -1; }, "proc_write"},
        {"write no buffer", [&] { return OLIBCProcWrite(fds[1], nullptr, 1) == -1; }, "proc_write"},
        {"write descriptor -1", [&] { return OLIBCProcWrite(-1, "x", 1) == -1; }, "proc_write"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        OLIBCErrorSet(0, nullptr, 0);
        errno = EDOM;
        bool refused = c.refused();
        int err = errno;
        EXPECT_TRUE(refused);
        EXPECT_EQ(err, EDOM);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(OLIBCErrorGetFile(), c.file);
    }
    // Calls that work leave errno alone too.
    ASSERT_EQ(write(fds[1], "line\nmore", 9), 9);
    errno = EDOM;
    EXPECT_EQ(OLIBCProcFgets(buf, sizeof(buf), fp), buf);
    EXPECT_STREQ(buf, "line\n");
    EXPECT_EQ(OLIBCProcWrite(fds[1], "abc", 3), 3);
    EXPECT_EQ(errno, EDOM);
    fclose(fp);
    close(fds[1]);
}

// A timer interrupts the blocked call again and again; at the n-th signal
// the handler makes the call possible (room in a full pipe, a line in an
// empty one). The call gets three attempts in all: it succeeds when that
// happened at the first or second interruption, and fails at the third.
volatile sig_atomic_t gSignals;
int gUnblockAt;
void (*gUnblock)();

void OnAlarm(int)
{
    gSignals = gSignals + 1;
    if (gSignals == gUnblockAt) {
        gUnblock();
    }
}

int gOtherEnd;

// Runs call with the timer going; gives whether it succeeded and checks it
// left errno alone.
void WhileInterrupted(int unblockAt, void (*unblock)(), const std::function<bool()> &call, bool succeeds)
{
    int rc = InChild([&] {
                  gSignals = 0;
                  gUnblockAt = unblockAt;
                  gUnblock = unblock;
                  struct sigaction act = {};
                  act.sa_handler = OnAlarm;  // no SA_RESTART: each signal interrupts the call
                  ASSERT_EQ(sigaction(SIGALRM, &act, nullptr), 0);
                  // Each signal comes late enough that the call is blocked
                  // again by then even on a loaded machine; a signal that
                  // found it between attempts would be counted wrongly.
                  struct itimerval every = {{0, 200000}, {0, 300000}};
                  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
                  bool ok = call();  // sets errno to EDOM right before the call under test
                  int err = errno;
                  struct itimerval off = {};
                  setitimer(ITIMER_REAL, &off, nullptr);
                  EXPECT_EQ(ok, succeeds);
                  EXPECT_EQ(err, EDOM);
                  EXPECT_GE(gSignals, unblockAt);
              });
    EXPECT_EQ(rc, 0);
}

TEST_F(ProcIo, WriteTriesThreeTimesWhileInterrupted)
{
    for (int unblockAt : {1, 2, 3}) {
        SCOPED_TRACE(unblockAt);
        WhileInterrupted(
            unblockAt,
            [] {
                char drain[8192];
                (void)!read(gOtherEnd, drain, sizeof(drain));
            },
            [] {
                int fds[2];
                if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
                    return false;
                }
                while (write(fds[1], "full", 4) > 0 || write(fds[1], "f", 1) > 0) {
                }
                fcntl(fds[1], F_SETFL, 0);
                gOtherEnd = fds[0];
                errno = EDOM;
                return OLIBCProcWrite(fds[1], "x", 1) == 1;
            },
            unblockAt < 3);
    }
}

TEST_F(ProcIo, FgetsTriesThreeTimesWhileInterrupted)
{
    for (int unblockAt : {1, 2, 3}) {
        SCOPED_TRACE(unblockAt);
        WhileInterrupted(
            unblockAt, [] { (void)!write(gOtherEnd, "late\n", 5); },
            [] {
                int fds[2];
                if (pipe2(fds, O_CLOEXEC) != 0) {
                    return false;
                }
                gOtherEnd = fds[1];
                FILE *fp = fdopen(fds[0], "r");
                char buf[16] = {};
                errno = EDOM;
                return fp != nullptr && OLIBCProcFgets(buf, sizeof(buf), fp) == buf && strcmp(buf, "late\n") == 0;
            },
            unblockAt < 3);
    }
}

}  // namespace
