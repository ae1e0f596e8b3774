// The status writers and the command helpers: the progress and message
// files under their lock, the update log, the shell runner and the unmount.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base.h"
#include "tests/sandbox/appliance.h"
#include "tests/support/case_rows.h"
#include "tests/support/child.h"
#include "tests/support/log_match.h"
#include "tests/support/temp_dir.h"
#include "updater/updater_checksum_lines.h"
#include "updater/updater_run_state.h"

namespace {

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

using testsupport::InChild;
using testsupport::TempDir;

TEST(FileWriteLocked, WritesInPlaceWithoutTruncating)
{
    TempDir dir;
    std::string path = dir / "record";
    ASSERT_EQ(UPDTFileWriteLocked(path.c_str(), "abcdefgh", 1), 0);
    EXPECT_EQ(ReadAll(path), "abcdefgh");
    ASSERT_EQ(UPDTFileWriteLocked(path.c_str(), "XY", 1), 0);
    EXPECT_EQ(ReadAll(path), "XYcdefgh");
    // The lock is given back: another opener gets it at once.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

TEST(FileWriteLocked, NewFileTakesTheUmask)
{
    // The mode is what the umask leaves of read and write for everyone; the
    // writer adds no mode of its own.
    const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{027, 0640}, {022, 0644}, {0, 0666}};
    for (const auto &c : cases) {
        TempDir dir;
        std::string path = dir / "record";
        EXPECT_EQ(InChild([&] {
                      umask(c.umask);
                      return UPDTFileWriteLocked(path.c_str(), "A", 1) == 0 ? 0 : 1;
                  }),
                  0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.umask;
    }
}

TEST(FileWriteLocked, ReplacesAPlantedLinkWithoutFollowingIt)
{
    TempDir dir;
    std::string target = dir / "target";
    std::string link = dir / "record";
    WriteAll(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(UPDTFileWriteLocked(link.c_str(), "R:0:      ", 1), 0);
    EXPECT_EQ(ReadAll(target), "precious");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadAll(link), "R:0:      ");
    // A dangling link does not create its target either.
    std::string dangling = dir / "dangling";
    std::string nowhere = dir / "nowhere";
    ASSERT_EQ(symlink(nowhere.c_str(), dangling.c_str()), 0);
    EXPECT_EQ(UPDTFileWriteLocked(dangling.c_str(), "x", 1), 0);
    EXPECT_NE(access(nowhere.c_str(), F_OK), 0);
    EXPECT_EQ(ReadAll(dangling), "x");
}

TEST(FileWriteLocked, GivesUpOnAHeldLockWithinMilliseconds)
{
    TempDir dir;
    std::string path = dir / "record";
    WriteAll(path, "P:40:      ");
    int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    struct Case {
        int retry;
        double minMs;  // the retries sleep 20 x 337 us
        double maxMs;
    };
    for (Case c : {Case{0, 0.0, 5.0}, Case{1, 6.0, 200.0}}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "C:100:      ", c.retry), -2) << c.retry;
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(ms, c.minMs) << "retry " << c.retry;
        EXPECT_LE(ms, c.maxMs) << "retry " << c.retry;
        EXPECT_EQ(ReadAll(path), "P:40:      ");
    }
    close(holder);
}

TEST(FileWriteLocked, AFailedWriteIsAWriteFailure)
{
    TempDir dir;
    std::string path = dir / "record";
    WriteAll(path, "P:40:      ");
    // A file size limit below the record makes its write fail (SIGXFSZ
    // ignored, the write gets EFBIG).
    EXPECT_EQ(InChild([&] {
                  signal(SIGXFSZ, SIG_IGN);
                  struct rlimit rl = {4, 4};
                  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &rl), 0);
                  EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "C:100:      ", 1), -3);
                  return 0;
              }),
              0);
    EXPECT_EQ(UPDTFileWriteLocked((dir / "missing/record").c_str(), "x", 1), -1);
}

// A list that is no regular file is a list that cannot be read: a FIFO or
// an endless device in its place must not hold the run. Each call runs in a
// child that ends itself when the call has not returned within the alarm,
// so that a call that waits for ever fails its case instead of holding the
// suite.
struct HostileList {
    const char *name;
    std::function<void(const std::string &)> make;
};

using testcase::PrintTo;

class ChecksumLinesOf : public ::testing::TestWithParam<HostileList> {};

TEST_P(ChecksumLinesOf, AnUnreadableList)
{
    TempDir dir;
    const std::string list = dir / "checksum.ovri";
    GetParam().make(list);
    int status = InChild([&] {
        testsupport::EndWhenHung();
        std::string lines = "kept\n";
        EXPECT_EQ(UPDTChecksumLinesSelect(list.c_str(), "zImage", &lines), 2);
        EXPECT_EQ(lines, "kept\n");
        return 0;
    });
    EXPECT_NE(status, testsupport::kHungStatus) << "the call was still waiting when the alarm came";
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChecksumLinesOf,
    ::testing::Values(
        HostileList{"FifoWithoutWriter", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        HostileList{"LinkToDevZero", [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
        HostileList{"ZeroDeviceNode",
                    [](const std::string &p) { ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0); }},
        HostileList{"Directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
        // A regular file whose line never ends before the reader's bound.
        HostileList{"LineLongerThanTheBound",
                    [](const std::string &p) { WriteAll(p, std::string(2 << 20, ' ') + "zImage\n"); }}),
    testcase::ByRowName());

// Mount points in a mount namespace of the child's own, so that nothing
// outlives the child even when it fails half way.
bool PrivateMounts()
{
    return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool IsMountPoint(const std::string &path)
{
    struct stat self, parent;
    return stat(path.c_str(), &self) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

TEST(Unmount, RecursiveOnARunningSystemForcedInANetworkInstall)
{
    struct Case {
        int isNetInstall;
        bool nested;        // a second mount below the first
        const char *name;   // mount point, relative to the folder
        int result;
        bool outerLeft;     // the outer mount is still there afterwards
    };
    const Case cases[] = {
        {0, true, "mnt", 0, false},   // -R takes the mount below with it
        {1, false, "mnt", 0, false},  // -f on a plain mount
        {1, true, "mnt", 32, true},   // -f does not take a busy tree: umount's own code
        {1, false, "-R", 0, false},   // a name like an option stays a name
    };
    for (const Case &c : cases) {
        TempDir dir;
        EXPECT_EQ(InChild([&] {
                      if (!PrivateMounts() || chdir(dir.path().c_str()) != 0) {
                          return 90;
                      }
                      std::string outer = dir / c.name;
                      mkdir(outer.c_str(), 0755);
                      if (mount("tmpfs", outer.c_str(), "tmpfs", 0, "size=1m") != 0) {
                          return 91;
                      }
                      if (c.nested) {
                          std::string inner = outer + "/inner";
                          mkdir(inner.c_str(), 0755);
                          if (mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=1m") != 0) {
                              return 92;
                          }
                      }
                      gIsNetInstall = c.isNetInstall;
                      EXPECT_EQ(UPDTUnmount(c.name), c.result);
                      EXPECT_EQ(IsMountPoint(outer), c.outerLeft);
                      return 0;
                  }),
                  0)
            << c.name << " net=" << c.isNetInstall << " nested=" << c.nested;
    }
}

TEST(PatchDirEnter, FolderOfTheProgramOrTheVolumeDefault)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "patch").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "ziv@ev").c_str(), 0755), 0);
    struct Case {
        std::string program;
        std::string volume;
        int result;
        std::string patchDir;
    };
    const Case cases[] = {
        {dir / "patch/updater", "/volume1", 0, dir / "patch"},
        {dir / "patch/../patch/updater", "/volume1", 0, dir / "patch"},
        {"updater", dir.path(), 0, dir / "ziv@ev"},
        {dir / "nope/updater", "/volume1", -1, ""},
        // A folder longer than gPatchDir is refused, never cut short.
        {dir.path() + "/" + std::string(300, 'a') + "/updater", "/volume1", -1, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(InChild([&] {
                      snprintf(gVolumePath, sizeof(gVolumePath), "%s", c.volume.c_str());
                      EXPECT_EQ(UPDTPatchDirEnter(c.program.c_str()), c.result);
                      if (c.result == 0) {
                          char cwd[4096];
                          EXPECT_EQ(std::string(getcwd(cwd, sizeof(cwd))), c.patchDir);
                          EXPECT_EQ(std::string(gPatchDir), c.patchDir);
                      }
                      return 0;
                  }),
                  0)
            << c.program;
    }
}

// The status files have fixed paths: the appliance holds them. These cases
// need none of its stand-ins.
sandbox::Options Plain()
{
    sandbox::Options o;
    o.standIns = false;
    o.volumeBytes = 0;
    return o;
}

TEST(StatusFiles, ProgressRecordsOverwriteEachOtherInPlace)
{
    sandbox::Appliance a(Plain());
    struct Step {
        char state;
        int percent;
        std::string file;  // the whole file afterwards
    };
    // One run's records in order: each shorter record leaves blanks only.
    const Step steps[] = {
        {'P', 40, "P:40:      "},
        {'C', 150, "C:100:      "},
        {'R', 0, "R:0:        "},
        {'A', -21, "A:-21:      "},
    };
    EXPECT_EQ(a.call([&] {
                  for (const Step &s : steps) {
                      EXPECT_EQ(UPDTProgressSet(s.state, s.percent), 0);
                      EXPECT_EQ(ReadAll(UPDT_PROGRESS_FILE), s.file) << s.state << s.percent;
                  }
                  return ::testing::Test::HasFailure() ? 1 : 0;
              }),
              0);
}

// What a local user may put under the name of a status file in "/tmp"
// before the updater writes it. Whatever it was, the write succeeds, the
// name then holds a regular file of root's with the record alone, and
// nothing else changed: not the file a link pointed to, not a hard link's
// other name, and no file was made where a dangling link pointed.
struct Planted {
    const char *name;
    // Plants at the path inside a; returns a descriptor to close at the end
    // (a lock holder), or -1.
    std::function<int(sandbox::Appliance &, const std::string &)> plant;
};

struct StatusFile {
    const char *name;
    const char *path;
    std::function<int()> write;
    const char *record;
};

constexpr char kVictim[] = "/etc/victim";
constexpr char kPrivateVictim[] = "/tmp/.private/victim";  // on the file system of "/tmp", for a hard link
constexpr char kNowhere[] = "/etc/created-by-root";

const Planted kPlanted[] = {
    {"FifoWithoutReader",
     [](sandbox::Appliance &a, const std::string &p) {
         EXPECT_EQ(mkfifo(a.hostPath(p).c_str(), 0666), 0);
         return -1;
     }},
    // A stale record of a user, who holds its lock so that every write of
    // the updater would be dropped.
    {"OtherUsersFileWithItsLockHeld",
     [](sandbox::Appliance &a, const std::string &p) {
         a.writeFile(p, "R:0:      ", 0644, 1000, 1000);
         int holder = open(a.hostPath(p).c_str(), O_RDONLY | O_CLOEXEC);
         EXPECT_GE(holder, 0);
         EXPECT_EQ(flock(holder, LOCK_EX), 0);
         return holder;
     }},
    {"HardLinkToARootFile",
     [](sandbox::Appliance &a, const std::string &p) {
         EXPECT_EQ(link(a.hostPath(kPrivateVictim).c_str(), a.hostPath(p).c_str()), 0);
         return -1;
     }},
    {"SymbolicLinkToARootFile",
     [](sandbox::Appliance &a, const std::string &p) {
         a.symlink(kVictim, p);
         return -1;
     }},
    {"DanglingSymbolicLink",
     [](sandbox::Appliance &a, const std::string &p) {
         a.symlink(kNowhere, p);
         return -1;
     }},
};

const StatusFile kStatusFiles[] = {
    {"Progress", UPDT_PROGRESS_FILE, [] { return UPDTProgressSet('P', 40); }, "P:40:      "},
    {"Message", UPDT_MESSAGE_FILE, [] { return UPDTMessageSet("extramsg", "x"); }, "extramsg=\"x\""},
};

class PlantedStatusFile : public ::testing::TestWithParam<std::tuple<StatusFile, Planted>> {};

TEST_P(PlantedStatusFile, IsReplacedByRootsOwnFile)
{
    const auto &[file, planted] = GetParam();
    sandbox::Appliance a(Plain());
    a.writeFile(kVictim, "precious\n", 0600);
    a.makeDir("/tmp/.private", 0700);
    a.writeFile(kPrivateVictim, "precious\n", 0600);
    int holder = planted.plant(a, file.path);

    int status = a.call([&] {
        testsupport::EndWhenHung();
        umask(022);
        EXPECT_EQ(file.write(), 0);
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_NE(status, testsupport::kHungStatus) << "the write was still waiting when the alarm came";
    EXPECT_EQ(status, 0);
    if (holder >= 0) {
        close(holder);
    }

    struct stat st;
    ASSERT_EQ(lstat(a.hostPath(file.path).c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode)) << "reading what stands there could wait for ever";
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(a.readFile(file.path), file.record);
    EXPECT_EQ(a.readFile(kVictim), "precious\n");
    EXPECT_EQ(a.readFile(kPrivateVictim), "precious\n");
    EXPECT_FALSE(a.exists(kNowhere));
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedStatusFile,
                         ::testing::Combine(::testing::ValuesIn(kStatusFiles), ::testing::ValuesIn(kPlanted)),
                         testcase::ByRowName());

TEST(StatusFiles, ProgressWithTheLockHeldElsewhere)
{
    sandbox::Appliance a(Plain());
    a.writeFile(UPDT_PROGRESS_FILE, "P:60:      ");
    EXPECT_EQ(a.call([&] {
                  int holder = open(UPDT_PROGRESS_FILE, O_RDONLY | O_CLOEXEC);
                  EXPECT_EQ(flock(holder, LOCK_EX), 0);
                  auto start = std::chrono::steady_clock::now();
                  EXPECT_EQ(UPDTProgressSet('P', 70), -2);
                  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                  EXPECT_LT(ms, 200.0);
                  return ::testing::Test::HasFailure() ? 1 : 0;
              }),
              0);
    EXPECT_EQ(a.readFile(UPDT_PROGRESS_FILE), "P:60:      ");
    // Dropped, and the log says so.
    EXPECT_TRUE(logmatch::LoggedLine(a, "updater_util:# fail to write /tmp/update.progress [-2], record dropped"));
}

TEST(StatusFiles, MessageIsOneQuotedKeyValueCutToItsBuffer)
{
    sandbox::Appliance a(Plain());
    EXPECT_EQ(a.call([&] {
                  EXPECT_EQ(UPDTMessageSet("extramsg", "a longer text"), 0);
                  EXPECT_EQ(UPDTMessageSet("extramsg", "short"), 0);
                  // Not truncated: the longer text's tail stays behind.
                  EXPECT_EQ(ReadAll(UPDT_MESSAGE_FILE), "extramsg=\"short\"er text\"");
                  std::string big(2000, 'x');
                  EXPECT_EQ(UPDTMessageSet("k", big.c_str()), 0);
                  EXPECT_EQ(ReadAll(UPDT_MESSAGE_FILE), "k=\"" + std::string(1020, 'x'));
                  return ::testing::Test::HasFailure() ? 1 : 0;
              }),
              0);
}

TEST(StatusFiles, UpdateLogGrowsByStampedLines)
{
    sandbox::Appliance a(Plain());
    a.writeFile(UPDT_UPDATE_LOG, "earlier line\n");
    EXPECT_EQ(a.call([&] {
                  UPDTUpdateLogWrite("Start of the update...");
                  UPDTUpdateLogWrite(nullptr);
                  UPDTUpdateLogWrite("Failed to accomplish the update! (errno = 21)");
                  return 0;
              }),
              0);
    std::istringstream in(a.readFile(UPDT_UPDATE_LOG));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "earlier line");
    for (const char *text : {"Start of the update...", "Failed to accomplish the update! (errno = 21)"}) {
        ASSERT_TRUE(std::getline(in, line));
        std::string logged;
        ASSERT_TRUE(logmatch::UpdateLogText(line, &logged)) << line;
        EXPECT_EQ(logged, text);
    }
    EXPECT_FALSE(std::getline(in, line));
}

TEST(StatusFiles, ExecuteFailsOnAnExitCodeOrASignalAndLogsIt)
{
    sandbox::Appliance a(Plain());
    struct Case {
        const char *command;
        int result;
        const char *logged;  // the message's tail, or null for none
    };
    const Case cases[] = {
        {"exit 0", 0, nullptr},
        {"exit 3", -1, "failed to execute cmd=[exit 3], ret = 3"},
        // A shell killed by a signal did not run its command to the end.
        {"kill -9 $$", -1, "failed to execute cmd=[kill -9 $$], ret = 137"},
        {"/nonexistent/program", -1, "failed to execute cmd=[/nonexistent/program], ret = 127"},
        {nullptr, -1, nullptr},
    };
    EXPECT_EQ(a.call([&] {
                  for (const Case &c : cases) {
                      EXPECT_EQ(UPDTExecute(c.command), c.result) << (c.command ? c.command : "(null)");
                  }
                  return ::testing::Test::HasFailure() ? 1 : 0;
              }),
              0);
    std::vector<std::string> logged = logmatch::Messages(a, 0, LOG_ERR, "updater_util:# UPDTExecute(#): ");
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        if (c.logged) {
            expected.push_back(c.logged);
        }
    }
    EXPECT_EQ(logged, expected);
}

// The tools the updater runs, from a command line or an argument vector:
// what they print reaches the updater's own output and error output, as
// the shell would have let it, and a failing tool leaves the error record
// to the helper failure its caller is about to report.
struct ToolRunCase {
    const char *name;
    std::function<int()> run;
    int result;
    bool says;  // the tool printed its two lines
};

using testcase::PrintTo;

constexpr char kSays[] = "echo said on the output; echo said on the error output >&2; ";

int ToolRun(const char *path, const std::string &script)
{
    const char *const argv[] = {path, "-c", script.c_str(), nullptr};
    return UPDTToolRun(path, argv);
}

const ToolRunCase kToolRuns[] = {
    {"ToolSucceeds", [] { return ToolRun("/bin/sh", std::string(kSays) + "exit 0"); }, 0, true},
    {"ToolExitsWith3", [] { return ToolRun("/bin/sh", std::string(kSays) + "exit 3"); }, W_EXITCODE(3, 0), true},
    {"ToolKilled", [] { return ToolRun("/bin/sh", std::string(kSays) + "kill -KILL $$"); }, SIGKILL, true},
    {"ToolMissing", [] { return ToolRun("/nonexistent/tool", "exit 0"); }, W_EXITCODE(255, 0), false},
    // The process helper refuses it, and records why; the runner's caller
    // records nothing.
    {"ToolWithoutPath",
     [] {
         const char *const argv[] = {"/bin/sh", nullptr};
         return UPDTToolRun(nullptr, argv);
     },
     -1, false},
    {"CommandSucceeds", [] { return UPDTExecute((std::string(kSays) + "exit 0").c_str()); }, 0, true},
    {"CommandExitsWith3", [] { return UPDTExecute((std::string(kSays) + "exit 3").c_str()); }, -1, true},
};

class ToolRuns : public ::testing::TestWithParam<ToolRunCase> {};

TEST_P(ToolRuns, ReachTheUpdatersOutputAndLeaveTheErrorRecord)
{
    const ToolRunCase &c = GetParam();
    sandbox::Appliance a(Plain());
    EXPECT_EQ(a.call([&c] {
                  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
                      const char *path = fd == STDOUT_FILENO ? "/tmp/updater.out" : "/tmp/updater.err";
                      const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                      EXPECT_GE(file, 0);
                      EXPECT_EQ(dup2(file, fd), fd);
                  }
                  // A helper's failure, whose record the caller prints after
                  // running the tool.
                  EXPECT_EQ(OLIBCProcExecl("/bin/sh", 0, "-c", "kill -KILL $$", nullptr), -1);
                  const int code = OLIBCErrorGetCode();
                  const char *file = OLIBCErrorGetFile();
                  const int line = OLIBCErrorGetLine();
                  EXPECT_EQ(code, OLIBC_ERR_SYSTEM);
                  EXPECT_EQ(c.run(), c.result);
                  EXPECT_EQ(OLIBCErrorGetCode(), code);
                  EXPECT_EQ(OLIBCErrorGetFile(), file);
                  EXPECT_EQ(OLIBCErrorGetLine(), line);
                  return ::testing::Test::HasFailure() ? 1 : 0;
              }),
              0);
    EXPECT_EQ(a.readFile("/tmp/updater.out"), c.says ? "said on the output\n" : "");
    const std::string err = a.readFile("/tmp/updater.err");
    if (c.says) {
        EXPECT_EQ(err, "said on the error output\n");
    } else {
        EXPECT_EQ(err.find("said"), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ToolRuns, ::testing::ValuesIn(kToolRuns), testcase::ByRowName());

}  // namespace
