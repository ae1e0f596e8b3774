// Pipes to and from programs: what the program's standard streams are in
// each mode, what the caller reads, the list of open streams and the close
// that waits for the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/internal/proc_popen_list.h"
#include "tests/base/proc_test_util.h"

namespace {

using testsupport::InChild;
using proctest::LinkOf;
using proctest::NoLeakTest;
using proctest::ReadAll;
using testsupport::TempDir;
using proctest::WriteFile;

class ProcPopen : public NoLeakTest {};

std::string ReadStream(FILE *fp)
{
    std::string text;
    char buf[256];
    size_t cb;
    while ((cb = fread(buf, 1, sizeof(buf), fp)) > 0) {
        text.append(buf, cb);
    }
    return text;
}

enum Target { Null, Pipe };

struct ModeCase {
    const char *mode;
    const char *reads;   // what the caller reads (read mode)
    Target in, out, err;  // the program's descriptors 0, 1 and 2
    bool cloexec;        // the caller's end keeps close-on-exec
};

// The program at the other end of a listed stream.
pid_t ProgramOf(FILE *fp)
{
    for (POPEN_ENTRY *e = gPopenList; e != nullptr; e = e->pNext) {
        if (e->pFile == fp) {
            return e->pid;
        }
    }
    return -1;
}

// Waits until the program sleeps: before that its descriptors are still
// being set up, by the helper's child or by the program's loader.
bool WaitForSleep(pid_t pid)
{
    for (int i = 0; i < 5000; ++i) {
        std::string wchan = ReadAll("/proc/" + std::to_string(pid) + "/wchan");
        if (wchan.find("nanosleep") != std::string::npos) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// Each mode twice: a program that only waits shows where its descriptors 0
// to 2 lead and which descriptors it holds at all; a shell shows what the
// caller reads and what the program reads.
TEST_F(ProcPopen, EachModeWiresTheProgramsStreams)
{
    const ModeCase cases[] = {
        {"r", "OUT\n", Null, Pipe, Null, false},
        {"rE", "ERR\n", Null, Null, Pipe, false},
        {"rB", "OUT\nERR\n", Null, Pipe, Pipe, false},
        {"rEB", "OUT\nERR\n", Null, Pipe, Pipe, false},
        {"rBE", "ERR\n", Null, Null, Pipe, false},
        {"Er", "ERR\n", Null, Null, Pipe, false},
        {"re", "OUT\n", Null, Pipe, Null, true},
        {"w", "", Pipe, Null, Null, false},
        {"wBE", "", Pipe, Null, Null, false},
        {"we", "", Pipe, Null, Null, true},
    };
    TempDir dir;
    const std::string in = dir / "in";
    const std::string script = "cat > '" + in + "'; echo OUT; echo ERR >&2";
    const std::set<int> inherited = proctest::InheritedFds();
    // An earlier stream whose descriptor later children would inherit, were
    // it not closed in them.
    FILE *earlier = OLIBCProcPopen("/bin/cat", "w", nullptr);
    ASSERT_NE(earlier, nullptr);
    ASSERT_EQ(fcntl(fileno(earlier), F_GETFD) & FD_CLOEXEC, 0);

    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.mode);
        bool writing = strchr(c.mode, 'w') != nullptr;

        FILE *fp = OLIBCProcPopen("/bin/sleep", c.mode, "30", nullptr);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ((fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC) != 0, c.cloexec);
        pid_t pid = ProgramOf(fp);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForSleep(pid));
        std::string fdDir = "/proc/" + std::to_string(pid) + "/fd/";
        std::string pipe = LinkOf("/proc/self/fd/" + std::to_string(fileno(fp)));
        auto where = [&](Target t) { return t == Pipe ? pipe : std::string("/dev/null"); };
        EXPECT_EQ(LinkOf(fdDir + "0"), where(c.in));
        EXPECT_EQ(LinkOf(fdDir + "1"), where(c.out));
        EXPECT_EQ(LinkOf(fdDir + "2"), where(c.err));
        std::set<int> held;
        for (const auto &[fd, target] : proctest::OpenFdsOf(pid)) {
            held.insert(fd);
        }
        EXPECT_EQ(held, inherited);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        EXPECT_EQ(OLIBCProcPclose(fp), SIGKILL);

        fp = OLIBCProcPopen("/bin/sh", c.mode, "-c", script.c_str(), nullptr);
        ASSERT_NE(fp, nullptr);
        std::string got;
        if (writing) {
            EXPECT_GE(fputs("IN\n", fp), 0);
        } else {
            got = ReadStream(fp);
        }
        EXPECT_EQ(OLIBCProcPclose(fp), 0);
        EXPECT_EQ(got, c.reads);
        EXPECT_EQ(ReadAll(in), writing ? "IN\n" : "");
    }
    EXPECT_EQ(OLIBCProcPclose(earlier), 0);
}

// A caller without some standard descriptors gets pipe ends numbered 0 to
// 2; the program must still find its end where the mode puts it.
TEST_F(ProcPopen, PipeEndOnAStandardDescriptorStillReachesTheProgram)
{
    struct {
        std::vector<int> closed;
        const char *mode;
        const char *reads;
    } cases[] = {
        {{0}, "w", ""},
        {{0, 1}, "r", "OUT\n"},
        {{0, 1, 2}, "rE", "ERR\n"},
    };
    TempDir dir;
    const std::string out = dir / "out";
    const std::string script = "cat > '" + out + "'; echo OUT; echo ERR >&2";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        int rc = InChild([&] {
            int saved[3];
            for (int fd = 0; fd <= 2; ++fd) {
                saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
            }
            for (int fd : c.closed) {
                close(fd);
            }
            FILE *fp = OLIBCProcPopen("/bin/sh", c.mode, "-c", script.c_str(), nullptr);
            int end = fp ? fileno(fp) : -1;
            // Standard streams back for the test's own messages, where the
            // pipe does not hold them.
            for (int fd = 0; fd <= 2; ++fd) {
                if (fd != end) {
                    dup2(saved[fd], fd);
                }
            }
            ASSERT_NE(fp, nullptr);
            std::string got;
            if (c.mode[0] == 'w') {
                EXPECT_GE(fputs("data\n", fp), 0);
            } else {
                got = ReadStream(fp);
            }
            EXPECT_EQ(OLIBCProcPclose(fp), 0);
            EXPECT_EQ(got, c.reads);
            EXPECT_EQ(ReadAll(out), c.mode[0] == 'w' ? "data\n" : "");
        });
        EXPECT_EQ(rc, 0);
    }
}

TEST_F(ProcPopen, VectorIsPassedUnchanged)
{
    // Argument 0 included: the program's command line is the vector.
    const char *const argv[] = {"given-name", "-c", "tr '\\0' ' ' < /proc/$$/cmdline", "one", nullptr};
    FILE *fp = OLIBCProcPopenV("/bin/sh", "r", argv);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ReadStream(fp), "given-name -c tr '\\0' ' ' < /proc/$$/cmdline one ");
    EXPECT_EQ(OLIBCProcPclose(fp), 0);
}

TEST_F(ProcPopen, BadArgumentsAreRefused)
{
    const char *const argv[] = {"/bin/true", nullptr};
    for (const char *mode : {"rw", "wr", "", "rb", "x", "R", "r w"}) {
        SCOPED_TRACE(mode);
        OLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(OLIBCProcPopen("/bin/true", mode, nullptr), nullptr);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(OLIBCErrorGetFile(), "proc_popen");
    }
    struct {
        const char *path;
        const char *mode;
        const char *const *argv;
    } nulls[] = {{nullptr, "r", argv}, {"/bin/true", nullptr, argv}, {"/bin/true", "r", nullptr}};
    for (const auto &n : nulls) {
        OLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(OLIBCProcPopenV(n.path, n.mode, n.argv), nullptr);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        if (n.argv != nullptr) {
            OLIBCErrorSet(0, nullptr, 0);
            EXPECT_EQ(OLIBCProcPopen(n.path, n.mode, nullptr), nullptr);
            EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        }
    }
}

TEST_F(ProcPopen, PcloseGivesTheRawWaitStatus)
{
    struct {
        const char *script;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 1", 1 << 8},
        {"exit 200", 200 << 8},
        {"kill -TERM $$", SIGTERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        FILE *fp = OLIBCProcPopen("/bin/sh", "r", "-c", c.script, nullptr);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(OLIBCProcPclose(fp), c.status);
    }
    // A program that cannot be run: end of input at once, then 127.
    FILE *fp = OLIBCProcPopen("/nonexistent/ovri-program", "r", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ReadStream(fp), "");
    EXPECT_EQ(OLIBCProcPclose(fp), 127 << 8);
}

// With SIGCHLD ignored the program's status is gone; the close says so
// rather than reporting a clean exit.
TEST_F(ProcPopen, PcloseFailsWhenTheStatusWasReapedAway)
{
    EXPECT_EQ(InChild([] {
                  ASSERT_NE(signal(SIGCHLD, SIG_IGN), SIG_ERR);
                  FILE *fp = OLIBCProcPopen("/bin/sh", "r", "-c", "exit 0", nullptr);
                  ASSERT_NE(fp, nullptr);
                  EXPECT_EQ(ReadStream(fp), "");
                  usleep(100 * 1000);
                  EXPECT_EQ(OLIBCProcPclose(fp), -1);
                  EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_SYSTEM);
              }),
              0);
}

TEST_F(ProcPopen, PcloseRefusesStreamsItDidNotOpen)
{
    FILE *other = fopen("/dev/null", "re");
    ASSERT_NE(other, nullptr);
    OLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(OLIBCProcPclose(other), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_WAIT);
    EXPECT_STREQ(OLIBCErrorGetFile(), "proc_popen");
    // Left open and untouched: it still reads, and its owner closes it.
    EXPECT_EQ(fgetc(other), EOF);
    EXPECT_TRUE(feof(other));
    EXPECT_EQ(fclose(other), 0);

    // Nor a stream already closed by it: the list forgot it.
    FILE *fp = OLIBCProcPopen("/bin/true", "r", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(OLIBCProcPclose(fp), 0);
    FILE *again = OLIBCProcPopen("/bin/true", "r", nullptr);
    ASSERT_NE(again, nullptr);
    OLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(OLIBCProcPclose(nullptr), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(OLIBCProcPclose(again), 0);
}

// With the first stream's descriptor leaked into the second program, the
// first one would wait for input for as long as the second one runs.
TEST_F(ProcPopen, ClosingAStreamEndsItsProgramWhileAnotherRuns)
{
    TempDir dir;
    std::string out = dir / "first";
    EXPECT_EQ(InChild(
                  [&] {
                      FILE *first = OLIBCProcPopen("/bin/sh", "w", "-c", ("cat > '" + out + "'").c_str(), nullptr);
                      ASSERT_NE(first, nullptr);
                      FILE *second = OLIBCProcPopen("/bin/cat", "w", nullptr);
                      ASSERT_NE(second, nullptr);
                      EXPECT_GE(fputs("first\n", first), 0);
                      EXPECT_EQ(OLIBCProcPclose(first), 0);
                      EXPECT_EQ(ReadAll(out), "first\n");
                      EXPECT_EQ(OLIBCProcPclose(second), 0);
                  },
                  10),
              0);
}

TEST_F(ProcPopen, OwnerModeSwitchesForGood)
{
    TempDir dir;
    proctest::ForEachOwnerProgram(dir.path(), [](const std::string &program, const std::string &expected) {
        FILE *fp = OLIBCProcPopen(program.c_str(), "rp", nullptr);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(ReadStream(fp), expected);
        EXPECT_EQ(OLIBCProcPclose(fp), 0);
    });
    // An owner without an account: the program is not run.
    std::string orphan = proctest::OwnerIdsProgram(dir.path(), 3999999, 3999999);
    FILE *fp = OLIBCProcPopen(orphan.c_str(), "rp", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ReadStream(fp), "");
    EXPECT_EQ(OLIBCProcPclose(fp), 127 << 8);
}

}  // namespace
