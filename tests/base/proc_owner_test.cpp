// The owners of a started child and of a pipe stream: whatever way their
// scope is left, the program is ended or waited for and nothing stays
// behind, neither a running child nor a zombie.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "base/base.h"
#include "base/proc_owner.h"
#include "tests/base/proc_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

using proctest::NoLeakTest;
using testsupport::TempDir;

class ProcChild : public NoLeakTest {};
class ProcPipeStream : public NoLeakTest {};

// A shell that runs the script with its standard streams on "/dev/null".
pid_t SpawnShell(const char *script, const char *arg = nullptr)
{
    const char *const argv[] = {"/bin/sh", "-c", script, "sh", arg, nullptr};
    return OLIBCProcSpawnOut("/bin/sh", OLIBC_FORK_STDIO_NULL, argv, STDOUT_FILENO);
}

// No process of that id is left, not even one waiting to be reaped.
bool Gone(pid_t pid)
{
    return kill(pid, 0) == -1 && errno == ESRCH;
}

double Seconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

TEST_F(ProcChild, DestructorKillsARunningChildAndReapsIt)
{
    pid_t pid = SpawnShell("exec sleep 600");
    ASSERT_GT(pid, 0);
    {
        ovri::proc::Child child(pid);
        int status = 0;
        ASSERT_EQ(child.wait(0, &status), 0) << "the child should still run";
    }
    EXPECT_TRUE(Gone(pid)) << "the child is still running or left a zombie";
}

TEST_F(ProcChild, MovedOwnerEndsTheChildAtItsOwnEndOnly)
{
    pid_t pid = SpawnShell("exec sleep 600");
    ASSERT_GT(pid, 0);
    ovri::proc::Child outer;
    {
        ovri::proc::Child child(pid);
        outer = std::move(child);
        EXPECT_FALSE(child);
    }
    ASSERT_TRUE(outer);
    EXPECT_FALSE(Gone(pid)) << "the moved-from owner ended the child";
    outer.reset();
    EXPECT_TRUE(Gone(pid));
}

TEST_F(ProcChild, WaitReturnsOnceTheChildEndsWithItsStatus)
{
    TempDir dir("proc-child");
    const std::string go = dir / "go";
    pid_t pid = SpawnShell("while [ ! -e \"$1\" ]; do sleep 0.05; done; exit 7", go.c_str());
    ASSERT_GT(pid, 0);
    ovri::proc::Child child(pid);
    int status = 0;
    EXPECT_EQ(child.wait(0, &status), 0);
    EXPECT_EQ(child.wait(100, &status), 0) << "the child ended before it was told to";

    proctest::WriteFile(go, "");
    // The wait ends with the child, long before its timeout.
    const double begin = Seconds();
    ASSERT_EQ(child.wait(120 * 1000, &status), 1);
    EXPECT_LT(Seconds() - begin, 60.0) << "the wait ran to its timeout";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_FALSE(child) << "a reaped child is no longer owned";
    EXPECT_TRUE(Gone(pid));
}

TEST_F(ProcChild, WaitWithoutTimeoutWaitsForTheEnd)
{
    pid_t pid = SpawnShell("sleep 0.2; exit 3");
    ASSERT_GT(pid, 0);
    ovri::proc::Child child(pid);
    int status = 0;
    ASSERT_EQ(child.wait(-1, &status), 1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(child.wait(0, &status), -1) << "an empty owner has nothing to wait for";
}

TEST_F(ProcChild, ChildReapedBehindTheOwnersBackCannotBeWaitedFor)
{
    pid_t pid = SpawnShell("exit 0");
    ASSERT_GT(pid, 0);
    ovri::proc::Child child(pid);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    int status = 0;
    EXPECT_EQ(child.wait(0, &status), -1);
    EXPECT_FALSE(child) << "an id that is no longer ours must not be signalled later";
}

TEST_F(ProcPipeStream, CloseGivesTheProgramsWaitStatus)
{
    ovri::proc::PipeStream pipe(OLIBCProcPopen("/bin/sh", "r", "-c", "echo out; exit 5", nullptr));
    ASSERT_TRUE(pipe);
    char line[16] = {};
    ASSERT_NE(OLIBCProcFgets(line, sizeof(line), pipe.get()), nullptr);
    EXPECT_STREQ(line, "out\n");
    const int status = pipe.close();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_FALSE(pipe);
    EXPECT_EQ(pipe.close(), 0) << "a closed owner has nothing left to close";
}

// The stream is left without a close: the owner's end closes it, the program
// sees the end of its input and is waited for (the fixture finds no child).
TEST_F(ProcPipeStream, DestructorClosesTheStreamAndWaitsForItsProgram)
{
    TempDir dir("proc-pipe");
    const std::string copy = dir / "copy";
    {
        ovri::proc::PipeStream pipe(OLIBCProcPopen("/bin/sh", "w", "-c", "cat > \"$1\"", "sh", copy.c_str(), nullptr));
        ASSERT_TRUE(pipe);
        ovri::proc::PipeStream moved(std::move(pipe));
        ASSERT_FALSE(pipe);
        fputs("written\n", moved.get());
    }
    EXPECT_EQ(proctest::ReadAll(copy), "written\n");
}

}  // namespace
