// The fork with its flag word, the fork with quiet standard streams, the
// fork-exec-wait with its exit statuses, and the start of a program whose
// output goes to the caller's descriptor.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/base.h"
#include "tests/base/proc_test_util.h"

extern char **environ;

namespace {

using testsupport::InChild;
using proctest::LinkOf;
using proctest::NoLeakTest;
using proctest::ReadAll;
using testsupport::TempDir;
using proctest::WriteFile;

int WaitExit(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ProcSpawn : public NoLeakTest {};

// What a child of OLIBCProcFork finds, one bit per flag that has taken
// effect (the bits are the flags' own). The caller set itself up so that
// none of them holds by accident: a pipe on standard input, its own folder,
// nice 5, one more variable than PATH, and a descriptor without
// close-on-exec.
int ChildEffects(int extraFd, bool hadPath)
{
    int effects = 0;
    bool allNull = true;
    for (int fd = 0; fd <= 2; ++fd) {
        allNull = allNull && LinkOf("/proc/self/fd/" + std::to_string(fd)) == "/dev/null";
    }
    if (allNull) {
        effects |= OLIBC_FORK_STDIO_NULL;
    }
    if (fcntl(extraFd, F_GETFD) == -1 && errno == EBADF) {
        effects |= OLIBC_FORK_CLOSE_FDS;
    }
    int count = 0;
    while (environ != nullptr && environ[count] != nullptr) {
        ++count;
    }
    if (hadPath ? count == 1 && strcmp(environ[0], "PATH=/usr/bin:/bin") == 0 : count == 0) {
        effects |= OLIBC_FORK_PATH_ENV;
    }
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof(cwd)) != nullptr && strcmp(cwd, "/") == 0) {
        effects |= OLIBC_FORK_CHDIR_ROOT;
    }
    if (getsid(0) == getpid()) {
        effects |= OLIBC_FORK_SETSID;
    }
    errno = 0;
    if (getpriority(PRIO_PROCESS, 0) == 0 && errno == 0) {
        effects |= OLIBC_FORK_NICE_ZERO;
    }
    return effects;
}

struct FlagCase {
    int flags;
    bool hadPath;
    int effects;
};

TEST_F(ProcSpawn, EachForkFlagPreparesTheChildAndNothingElse)
{
    const FlagCase cases[] = {
        {0, true, 0},
        {OLIBC_FORK_STDIO_NULL, true, OLIBC_FORK_STDIO_NULL},
        {OLIBC_FORK_CLOSE_LOCKS, true, 0},
        {OLIBC_FORK_CLOSE_FDS, true, OLIBC_FORK_CLOSE_FDS},
        {OLIBC_FORK_PATH_ENV, true, OLIBC_FORK_PATH_ENV},
        {OLIBC_FORK_PATH_ENV, false, OLIBC_FORK_PATH_ENV},
        {0, false, 0},
        {OLIBC_FORK_CHDIR_ROOT, true, OLIBC_FORK_CHDIR_ROOT},
        {OLIBC_FORK_SETSID, true, OLIBC_FORK_SETSID},
        {OLIBC_FORK_NICE_ZERO, true, OLIBC_FORK_NICE_ZERO},
        // The two usual words, OLIBC_FORK_TOOL and OLIBC_FORK_TOOL_IN_CWD.
        {0xBB, true, 0xB9},
        {0xAB, true, 0xA9},
    };
    TempDir dir;
    for (const FlagCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << " PATH " << c.hadPath);
        EXPECT_EQ(InChild([&] {
                      int in[2];
                      ASSERT_EQ(pipe(in), 0);
                      ASSERT_EQ(dup2(in[0], 0), 0);
                      int extraFd = open("/dev/zero", O_RDONLY);
                      ASSERT_GE(extraFd, 3);
                      ASSERT_EQ(chdir(dir.path().c_str()), 0);
                      ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0);
                      ASSERT_EQ(setenv("OVRI_PROC_TEST", "1", 1), 0);
                      if (c.hadPath) {
                          ASSERT_EQ(setenv("PATH", "/usr/bin:/bin", 1), 0);
                      } else {
                          ASSERT_EQ(unsetenv("PATH"), 0);
                      }
                      pid_t pid = OLIBCProcFork(c.flags);
                      if (pid == 0) {
                          _exit(ChildEffects(extraFd, c.hadPath));
                      }
                      ASSERT_GT(pid, 0);
                      EXPECT_EQ(WaitExit(pid), c.effects);
                  }),
                  0);
    }
}

TEST_F(ProcSpawn, DetachGivesOneAndTheProgramRunsInAnOrphanedGrandchild)
{
    int go[2], report[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    int rc = OLIBCProcFork(OLIBC_FORK_DETACH);
    if (rc == 0) {
        // The grandchild reports its parent once the caller has its result.
        char byte;
        pid_t parent = read(go[0], &byte, 1) == 1 ? getppid() : -1;
        (void)!write(report[1], &parent, sizeof(parent));
        _exit(0);
    }
    EXPECT_EQ(rc, 1);
    // The first child has been reaped already: nothing of ours is left.
    EXPECT_TRUE(proctest::NoChildren());
    ASSERT_EQ(write(go[1], "x", 1), 1);
    pid_t parent = 0;
    ASSERT_EQ(read(report[0], &parent, sizeof(parent)), static_cast<ssize_t>(sizeof(parent)));
    EXPECT_GT(parent, 0);
    EXPECT_NE(parent, getpid());
    for (int fd : {go[0], go[1], report[0], report[1]}) {
        close(fd);
    }
}

TEST_F(ProcSpawn, ForkCloseIOGivesTheChildQuietStandardStreams)
{
    pid_t pid = OLIBCProcForkCloseIO();
    if (pid == 0) {
        bool allNull = true;
        for (int fd = 0; fd <= 2; ++fd) {
            allNull = allNull && LinkOf("/proc/self/fd/" + std::to_string(fd)) == "/dev/null";
        }
        _exit(allNull ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_NE(LinkOf("/proc/self/fd/1"), "");
}

struct ExeclCase {
    const char *name;
    const char *path;
    const char *script;  // for /bin/sh -c
    int result;
    int code;  // recorded error, 0: the record is left alone
};

TEST_F(ProcSpawn, ExeclGivesTheExitStatusOrFails)
{
    const ExeclCase cases[] = {
        {"exit 3", "/bin/sh", "exit 3", 3, 0},
        {"exit 0", "/bin/sh", "exit 0", 0, 0},
        {"program missing", "/nonexistent/ovri-program", nullptr, 255, 0},
        {"killed by a signal", "/bin/sh", "kill -9 $$", -1, OLIBC_ERR_SYSTEM},
    };
    for (const ExeclCase &c : cases) {
        SCOPED_TRACE(c.name);
        OLIBCErrorSet(0x1234, "before", 1);
        int rc = c.script ? OLIBCProcExecl(c.path, 0, "-c", c.script, nullptr)
                          : OLIBCProcExecl(c.path, 0, nullptr);
        EXPECT_EQ(rc, c.result);
        if (c.code != 0) {
            EXPECT_EQ(OLIBCErrorGetCode(), c.code);
            EXPECT_STREQ(OLIBCErrorGetFile(), "proc_execl");
        } else {
            EXPECT_EQ(OLIBCErrorGetCode(), 0x1234);
        }
    }
}

// The exit status must survive whatever the caller did to SIGCHLD, and the
// caller's setting is back afterwards.
TEST_F(ProcSpawn, ExeclWaitsForItsChildWhateverSigchldSays)
{
    struct Setting {
        const char *name;
        void (*handler)(int);
        int flags;
    };
    const Setting settings[] = {
        {"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
        {"ignored", SIG_IGN, 0},
        {"ignored with SA_NOCLDWAIT", SIG_IGN, SA_NOCLDWAIT},
    };
    for (const Setting &s : settings) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(InChild([&] {
                      struct sigaction act = {};
                      act.sa_handler = s.handler;
                      act.sa_flags = s.flags | SA_RESTART;
                      ASSERT_EQ(sigaction(SIGCHLD, &act, nullptr), 0);
                      EXPECT_EQ(OLIBCProcExecl("/bin/sh", 0, "-c", "exit 3", nullptr), 3);
                      struct sigaction after = {};
                      ASSERT_EQ(sigaction(SIGCHLD, nullptr, &after), 0);
                      EXPECT_EQ(after.sa_handler, s.handler);
                      EXPECT_EQ(after.sa_flags & (SA_NOCLDWAIT | SA_RESTART), s.flags | SA_RESTART);
                  }),
                  0);
    }
}

// A child that cannot be waited for has an unknown status: that is a
// failure, never a success. (The detached grandchild is nobody's child.)
TEST_F(ProcSpawn, ExeclFailsWhenThereIsNoChildToWaitFor)
{
    EXPECT_EQ(InChild([] {
                  OLIBCErrorSet(0, nullptr, 0);
                  EXPECT_EQ(OLIBCProcExecl("/bin/true", OLIBC_FORK_DETACH, nullptr), -1);
                  EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_SYSTEM);
              }),
              0);
}

struct ArgsCase {
    const char *slots[4];
    const char *lines;  // what the program was given, one argument a line
};

TEST_F(ProcSpawn, ExecPassesTheSlotsBeforeTheFirstNullOne)
{
    TempDir dir;
    std::string program = dir / "args";
    std::string out = dir / "out";
    WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" \"$(pwd)\" > '" + out + "'\n", 0755);
    const std::string p = program;
    const ArgsCase cases[] = {
        {{nullptr, nullptr, nullptr, nullptr}, ""},
        {{"a", nullptr, "c", nullptr}, "a\n"},
        {{"a", "b", "c", "d"}, "a\nb\nc\nd\n"},
        {{"", "two words", nullptr, "d"}, "\ntwo words\n"},
    };
    for (const ArgsCase &c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(OLIBCProcExec(p.c_str(), c.slots[0], c.slots[1], c.slots[2], c.slots[3]), 0);
        // Argument 0 is the path; the working folder is "/".
        EXPECT_EQ(ReadAll(out), p + "\n" + c.lines + "/\n");
    }
}

TEST_F(ProcSpawn, ExeclKeepsTheFolderWithoutChdirFlag)
{
    TempDir dir;
    std::string out = dir / "out";
    EXPECT_EQ(InChild([&] {
                  ASSERT_EQ(chdir(dir.path().c_str()), 0);
                  EXPECT_EQ(OLIBCProcExecl("/bin/sh", OLIBC_FORK_TOOL_IN_CWD, "-c", "pwd > out", nullptr), 0);
              }),
              0);
    EXPECT_EQ(ReadAll(out), dir.path() + "\n");
}

// Run as the file's owner, the program must not be able to regain root:
// real, effective and saved ids are all the owner's, whatever the file's
// group (group 1 included), with the owner's supplementary groups.
TEST_F(ProcSpawn, ExeclAsOwnerSwitchesForGood)
{
    TempDir dir;
    std::string out = dir / "out";
    proctest::ForEachOwnerProgram(dir.path(), [&](const std::string &program, const std::string &expected) {
        // The program writes as its owner.
        WriteFile(out, "", 0666);
        EXPECT_EQ(OLIBCProcExecl(program.c_str(), OLIBC_EXEC_AS_OWNER, out.c_str(), nullptr), 0);
        EXPECT_EQ(ReadAll(out), expected);
        // The caller itself is still root.
        EXPECT_EQ(geteuid(), 0u);
    });
}

TEST_F(ProcSpawn, ExeclAsOwnerRefusesAnOwnerWithoutAccount)
{
    TempDir dir;
    std::string program = proctest::OwnerIdsProgram(dir.path(), 3999999, 3999999);
    std::string out = dir / "out";
    EXPECT_EQ(OLIBCProcExecl(program.c_str(), OLIBC_EXEC_AS_OWNER, out.c_str(), nullptr), 255);
    EXPECT_EQ(OLIBCProcExecl((dir / "missing").c_str(), OLIBC_EXEC_AS_OWNER, nullptr), 255);
    EXPECT_EQ(access(out.c_str(), F_OK), -1);
}

// The program writes into the caller's descriptor while the caller goes on:
// it blocks on a FIFO that only the caller, after the call, opens. The
// caller's descriptor may be one of its own standard streams, even with
// them put on "/dev/null" for the child.
struct SpawnOutCase {
    const char *name;
    int fdOut;  // where the caller holds the output file; -1: above 2
    int flags;
};

TEST_F(ProcSpawn, SpawnOutWritesToTheDescriptorAndDoesNotWait)
{
    const SpawnOutCase cases[] = {
        {"above the standard streams", -1, 0},
        {"above the standard streams, quiet child", -1, OLIBC_FORK_STDIO_NULL},
        {"the caller's input, quiet child", STDIN_FILENO, OLIBC_FORK_STDIO_NULL},
        {"the caller's output, quiet child", STDOUT_FILENO, OLIBC_FORK_STDIO_NULL},
        {"the caller's error, quiet child", STDERR_FILENO, OLIBC_FORK_STDIO_NULL},
    };
    TempDir dir;
    const std::string fifo = dir / "go";
    const std::string out = dir / "out";
    const std::string err = dir / "err";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string script =
        "echo started; read word < '" + fifo + "'; echo \"$word\"; readlink /proc/$$/fd/2; echo to-error >&2";
    for (const SpawnOutCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InChild([&] {
                      // The caller's own error stream, where the child's goes
                      // unless it is quiet.
                      int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                      ASSERT_EQ(dup2(errFd, STDERR_FILENO), STDERR_FILENO);
                      close(errFd);
                      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                      ASSERT_GE(fd, 0);
                      if (c.fdOut >= 0) {
                          ASSERT_EQ(dup3(fd, c.fdOut, O_CLOEXEC), c.fdOut);
                          close(fd);
                          fd = c.fdOut;
                      }
                      const char *const argv[] = {"sh", "-c", script.c_str(), nullptr};
                      pid_t pid = OLIBCProcSpawnOut("/bin/sh", c.flags, argv, fd);
                      ASSERT_GT(pid, 0);
                      // Had the call waited for the program, the child's
                      // alarm would end the case here.
                      int go = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
                      ASSERT_GE(go, 0);
                      ASSERT_EQ(write(go, "go\n", 3), 3);
                      close(go);
                      EXPECT_EQ(WaitExit(pid), 0);
                  }),
                  0);
        if (c.flags & OLIBC_FORK_STDIO_NULL) {
            EXPECT_EQ(ReadAll(out), "started\ngo\n/dev/null\n");
        } else {
            EXPECT_EQ(ReadAll(out), "started\ngo\n" + err + "\n");
            EXPECT_EQ(ReadAll(err), "to-error\n");
        }
    }
}

// Arguments the helper cannot honour are refused before any child exists;
// a program that cannot be run ends its child with 255. Neither writes to
// the output.
TEST_F(ProcSpawn, SpawnOutRefusalsAndAMissingProgramWriteNothing)
{
    TempDir dir;
    const std::string out = dir / "out";
    WriteFile(out, "");
    int fd = open(out.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 3);
    int closed = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(closed, 3);
    close(closed);
    const char *const argv[] = {"sh", "-c", "echo ran", nullptr};
    struct BadCase {
        const char *name;
        const char *path;
        const char *const *argv;
        int flags;
        int fd;
    };
    const BadCase cases[] = {
        {"null path", nullptr, argv, 0, fd},
        {"null vector", "/bin/sh", nullptr, 0, fd},
        {"negative descriptor", "/bin/sh", argv, 0, -1},
        {"closed descriptor", "/bin/sh", argv, 0, closed},
        {"detached", "/bin/sh", argv, OLIBC_FORK_DETACH, fd},
        {"every descriptor closed", "/bin/sh", argv, OLIBC_FORK_CLOSE_FDS, fd},
        {"as the owner", "/bin/sh", argv, OLIBC_EXEC_AS_OWNER, fd},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        OLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(OLIBCProcSpawnOut(c.path, c.flags, c.argv, c.fd), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
        EXPECT_STREQ(OLIBCErrorGetFile(), "proc_spawn_out");
    }
    pid_t pid = OLIBCProcSpawnOut((dir / "missing").c_str(), 0, argv, fd);
    close(fd);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 255);
    EXPECT_EQ(ReadAll(out), "");
}

// Without processes left to the user every fork fails: each helper says so
// with its own code and leaves nothing open behind.
TEST_F(ProcSpawn, ForkFailuresAreReported)
{
    EXPECT_EQ(InChild([] {
                  struct passwd *pw = getpwnam(proctest::kOwnerName);
                  ASSERT_NE(pw, nullptr);
                  ASSERT_EQ(setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid), 0);
                  ASSERT_EQ(setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid), 0);
                  struct rlimit none = {0, 0};
                  ASSERT_EQ(setrlimit(RLIMIT_NPROC, &none), 0);
                  auto fds = proctest::OpenFds();

                  EXPECT_EQ(OLIBCProcFork(0), -1);
                  EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_FORK);
                  EXPECT_STREQ(OLIBCErrorGetFile(), "proc_fork");

                  OLIBCErrorSet(0, nullptr, 0);
                  EXPECT_EQ(OLIBCProcForkCloseIO(), -1);
                  EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_FORK);
                  EXPECT_STREQ(OLIBCErrorGetFile(), "proc_fork");

                  EXPECT_EQ(OLIBCProcExecl("/bin/true", 0, nullptr), -1);
                  EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_SYSTEM);
                  EXPECT_STREQ(OLIBCErrorGetFile(), "proc_execl");

                  const char *const argv[] = {"true", nullptr};
                  OLIBCErrorSet(0, nullptr, 0);
                  EXPECT_EQ(OLIBCProcSpawnOut("/bin/true", 0, argv, STDOUT_FILENO), -1);
                  EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_FORK);
                  EXPECT_STREQ(OLIBCErrorGetFile(), "proc_fork");

                  EXPECT_EQ(OLIBCProcPopen("/bin/true", "r", nullptr), nullptr);
                  EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_FORK);
                  EXPECT_STREQ(OLIBCErrorGetFile(), "proc_popen");
                  EXPECT_EQ(proctest::OpenFds(), fds);
              }),
              0);
}

}  // namespace
