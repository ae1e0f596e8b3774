// The sandbox itself: what a run does stays inside, what the test needs to
// see comes out, and nothing is left behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/sandbox/appliance.h"
#include "tests/support/case_rows.h"

namespace {

// Reads a path of this machine, not of the appliance. A missing file yields an empty string.
std::string hostRead(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Names beginning with '.' are skipped, so "." and ".." do not count.
int countEntries(const std::string &dir)
{
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            n += e->d_name[0] != '.';
        }
        closedir(d);
    }
    // For /proc/self/fd, the directory opened by opendir is itself one of the listed descriptors.
    return n - (dir == "/proc/self/fd" ? 1 : 0);  // the listing's own descriptor
}

int countLines(const std::string &path)
{
    std::string s = hostRead(path);
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// Loop devices of this machine bound to the given image.
int loopsBoundTo(const std::string &image)
{
    // backing_file ends with a newline, so the image is matched as a prefix.
    int n = 0;
    if (DIR *d = opendir("/sys/block")) {
        while (struct dirent *e = readdir(d)) {
            if (std::string(e->d_name).rfind("loop", 0) != 0) {
                continue;
            }
            std::string backing = hostRead(std::string("/sys/block/") + e->d_name + "/loop/backing_file");
            n += backing.rfind(image, 0) == 0;
        }
        closedir(d);
    }
    return n;
}

// Processes of this machine whose command line is exactly the given words.
int processesRunning(const std::string &cmdline)
{
    // Only /proc entries beginning with a digit from 1 to 9 are processes. Their cmdline is the
    // words, each ended by a NUL, so the argument must carry the NULs too.
    int n = 0;
    if (DIR *d = opendir("/proc")) {
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] >= '1' && e->d_name[0] <= '9') {
                n += hostRead(std::string("/proc/") + e->d_name + "/cmdline") == cmdline;
            }
        }
        closedir(d);
    }
    return n;
}

// Two absent states are equal whatever their inode and time. Two present ones must have the same
// inode and the same mtime to the nanosecond, so a replaced or rewritten path counts as changed.
struct HostState {
    bool exists;
    ino_t ino;
    struct timespec mtime;
    bool operator==(const HostState &o) const
    {
        return exists == o.exists && (!exists || (ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
                                                  mtime.tv_nsec == o.mtime.tv_nsec));
    }
};

HostState hostState(const std::string &path)
{
    // lstat looks at a link itself, not at its target.
    struct stat st {};
    bool exists = lstat(path.c_str(), &st) == 0;
    return {exists, st.st_ino, st.st_mtim};
}

// One run checks the working folder, the added environment, stdin, the split of stdout and stderr,
// and the exit status.
TEST(ApplianceTest, RunSeesAndLeavesFilesThatTheTestReads)
{
    sandbox::Appliance a;
    a.writeFile("/etc/greeting", "hello\n");
    sandbox::RunOptions opts;
    opts.cwd = "/etc";
    opts.env = {{"WHO", "tester"}};
    opts.stdinText = "from stdin";
    auto r = a.run({"/bin/sh", "-c",
                    "cat greeting > /tmp/x; echo \"$WHO $PATH\"; cat; echo oops >&2; "
                    "echo 1 > /proc/sys/kernel/ovri_install_flag; exit 3"},
                   opts);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.signal, 0);
    // The PATH is the appliance's own, not this process's. cat copies stdin, which has no trailing
    // newline.
    EXPECT_EQ(r.out, "tester /usr/sbin:/usr/bin:/sbin:/bin\nfrom stdin");
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_EQ(a.readFile("/tmp/x"), "hello\n");
    EXPECT_EQ(hostRead(a.hostPath("/tmp/x")), "hello\n");
    // A write to the kernel flag under /proc/sys lands in the appliance's file, seen here through
    // hostPath.
    EXPECT_EQ(hostRead(a.hostPath("/proc/sys/kernel/ovri_install_flag")), "1\n");
    EXPECT_THROW(a.readFile("/tmp/missing"), std::runtime_error);
}

TEST(ApplianceTest, MachineFilesAreUntouchedByARun)
{
    // Paths are checked whether or not they exist on this machine, and an absent path must stay
    // absent.
    const std::vector<std::string> paths{"/tmp/x", "/dev/ovriboot2", "/etc.defaults", "/usr/bin/cksum",
                                         "/etc/ovri-sandbox-probe"};
    std::vector<HostState> before;
    for (const auto &p : paths) {
        before.push_back(hostState(p));
    }
    {
        sandbox::Appliance a;
        auto r = a.run({"/bin/sh", "-c",
                        "echo x > /tmp/x && echo boot > /dev/ovriboot2 && echo probe > /etc/ovri-sandbox-probe"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(a.exists("/dev/ovriboot2"));
        // A link inside the appliance resolves inside it, never into this machine.
        a.symlink("/etc/ovri-sandbox-probe", "/tmp/link");
        // Writing through the link must reach the appliance's file.
        a.writeFile("/tmp/link", "through the link\n");
        EXPECT_EQ(a.readFile("/etc/ovri-sandbox-probe"), "through the link\n");
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(hostState(paths[i]) == before[i]) << paths[i];
    }
}

TEST(ApplianceTest, SyslogLinesAreCapturedWithTheirPriority)
{
    sandbox::Appliance a;
    // Three sources are captured: syslog() with LOG_PID, a second openlog without it, and the
    // logger program.
    EXPECT_EQ(a.call([] {
        openlog("probe", LOG_PID, LOG_DAEMON);
        syslog(LOG_ERR, "%s:%d fail to open %s\n", "updater", 42, "/tmp/update.progress");
        openlog("plain", 0, LOG_USER);
        syslog(LOG_AUTHPRIV | LOG_INFO, "WARNING: plain");
        closelog();
        return 0;
    }),
              0);
    auto r = a.run({"logger", "-p", "local3.warning", "-t", "tagged", "--", "from logger"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    auto lines = a.syslog();
    // The trailing newline of the first message is dropped from its text.
    ASSERT_EQ(lines.size(), 3u);
    struct Expected {
        int facility, severity;
        std::string ident, text;
        bool withPid;
    };
    const Expected expected[] = {
        {LOG_DAEMON, LOG_ERR, "probe", "updater:42 fail to open /tmp/update.progress", true},
        {LOG_AUTHPRIV, LOG_INFO, "plain", "WARNING: plain", false},
        {LOG_LOCAL3, LOG_WARNING, "tagged", "from logger", false},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].facility, expected[i].facility);
        EXPECT_EQ(lines[i].severity, expected[i].severity);
        EXPECT_EQ(lines[i].ident, expected[i].ident);
        EXPECT_EQ(lines[i].text, expected[i].text);
        // The caller is the second process of its PID namespace.
        EXPECT_EQ(lines[i].pid, expected[i].withPid ? 2 : 0);
    }
    EXPECT_TRUE(a.logged("updater:42 fail to open /tmp/update.progress"));
    // logged() matches a whole text only; a prefix does not count.
    EXPECT_FALSE(a.logged("updater:42 fail to open"));
}

TEST(ApplianceTest, ProcessesThatDroppedRootStillReachTheLog)
{
    sandbox::Appliance a;
    EXPECT_EQ(a.call([] {
        // The user and group ID 65534 are used, and the child returns 2 if it cannot take them on.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            return 2;
        }
        syslog(LOG_ERR, "as nobody");
        return 0;
    }),
              0);
    EXPECT_TRUE(a.logged("as nobody"));
}

TEST(ApplianceTest, SyslogKeepsUpWithAChildThatLogsALot)
{
    sandbox::Appliance a;
    // Far more datagrams than a socket queue holds: the sender would block
    // for good unless the test process drains while it waits.
    EXPECT_EQ(a.call([] {
        for (int i = 0; i < 5000; ++i) {
            syslog(LOG_ERR, "line %d", i);
        }
        return 0;
    }),
              0);
    auto lines = a.syslog();
    ASSERT_EQ(lines.size(), 5000u);
    EXPECT_EQ(lines.back().text, "line 4999");
}

TEST(ApplianceTest, CallReportsTheChildsOutcome)
{
    sandbox::Appliance a;
    // call() returns the child's own return value.
    EXPECT_EQ(a.call([] { return 0; }), 0);
    EXPECT_EQ(a.call([] { return 7; }), 7);
    // A child killed by a signal reports 128 plus the signal's number.
    EXPECT_EQ(a.call([] {
        kill(getpid(), SIGKILL);
        return 0;
    }),
              128 + SIGKILL);
    // The failure below is meant: it happens in the child and must come
    // back as a non-zero status, while this test itself stays green.
    EXPECT_NE(a.call([] {
        EXPECT_EQ(1 + 1, 3) << "(an intended failure inside call())";
        return 0;
    }),
              0);
    // The child sees the appliance: its files and its fresh /proc.
    a.writeFile("/etc.defaults/VERSION", "buildnumber=\"1\"\n");
    EXPECT_EQ(a.call([] {
        std::ifstream in("/etc.defaults/VERSION");
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "buildnumber=\"1\"");
        EXPECT_EQ(getpid(), 2);
        // HasFailure reflects the expectations made in this child, and returning 1 carries any
        // failure back to the parent.
        return ::testing::Test::HasFailure() ? 1 : 0;
    }),
              0);
}

// The name titles the row through ByRowName, and a volume of 0 means the appliance has no
// /volume1.
struct OptionsCase {
    const char *name;
    bool initrd;
    uint64_t volume;
};

using testcase::PrintTo;

class ApplianceOptions : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ApplianceOptions, OptionsShapeTheAppliance)
{
    const OptionsCase &c = GetParam();
    sandbox::Options o;
    o.initrd = c.initrd;
    o.volumeBytes = c.volume;
    o.hwVersion = "DS1618-j";
    sandbox::Appliance a(o);
    EXPECT_EQ(a.exists("/initrd"), c.initrd);
    EXPECT_EQ(a.exists("/volume1"), c.volume != 0);
    auto r = a.run({"/bin/sh", "-c",
                    "test -e /initrd; echo $?; cat /proc/sys/kernel/ovri_hw_version; "
                    "df -B1 --output=size /volume1 2>/dev/null | tail -n 1 | tr -d ' '"});
    // df -B1 prints the size in bytes, so a 64 MiB volume must print exactly 67108864.
    std::string size = c.volume ? std::to_string(c.volume) + "\n" : "";
    EXPECT_EQ(r.out, std::string(c.initrd ? "0\n" : "1\n") + "DS1618-j\n" + size);
}

INSTANTIATE_TEST_SUITE_P(Table, ApplianceOptions,
                         ::testing::Values(OptionsCase{"initrd without a volume", true, 0},
                                           OptionsCase{"volume without an initrd", false, 64ull << 20}),
                         testcase::ByRowName());

TEST(ApplianceTest, RunsShareOneIpcNamespaceOfTheirOwn)
{
    sandbox::Appliance a;
    // Two runs must see the same IPC namespace, and it must differ from this process's.
    auto first = a.run({"readlink", "/proc/self/ns/ipc"});
    auto second = a.run({"readlink", "/proc/self/ns/ipc"});
    char mine[64] = {};
    ASSERT_GT(readlink("/proc/self/ns/ipc", mine, sizeof mine - 1), 0);
    EXPECT_EQ(first.out, second.out);
    EXPECT_NE(first.out, std::string(mine) + "\n");

    // A semaphore made by one run is found by the next, and not by this machine.
    key_t key = static_cast<key_t>(0x5a000000 | (std::random_device{}() & 0xffffff));
    // IPC_EXCL fails if the key already exists in the appliance's namespace.
    EXPECT_EQ(a.call([key] { return semget(key, 1, IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 1; }), 0);
    EXPECT_EQ(a.call([key] { return semget(key, 1, 0) >= 0 ? 0 : 1; }), 0);
    // This process's own namespace must not know the key.
    EXPECT_LT(semget(key, 1, 0), 0);
}

TEST(ApplianceTest, LoopDeviceWithExt2IsMountedByARun)
{
    sandbox::Appliance a;
    a.addLoopDevice("/dev/ovriboot2", 8 << 20, "ext2");
    a.writeFileOnDevice("/dev/ovriboot2", "/boot/zImage", "kernel image");
    auto r = a.run({"/bin/sh", "-c",
                    "mkdir -p /tmp/bootmnt && /bin/mount /dev/ovriboot2 /tmp/bootmnt && "
                    "cat /tmp/bootmnt/boot/zImage && echo new > /tmp/bootmnt/rd.gz && /bin/umount /tmp/bootmnt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "kernel image");
    // After the run's umount, the test reads back the file the run wrote on the device.
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot2", "/rd.gz"), "new\n");

    // A mount made by the test stays for later runs.
    a.mountDevice("/dev/ovriboot2", "/mnt/boot", "ext2", true);
    auto ro = a.run({"/bin/sh", "-c", "cat /mnt/boot/rd.gz && touch /mnt/boot/other"});
    EXPECT_EQ(ro.out, "new\n");
    EXPECT_NE(ro.exitCode, 0) << "a read-only mount took a write";
}

TEST(ApplianceTest, WithoutRootTheApplianceRefusesWithTheReason)
{
    // The check runs in a forked child, so dropping to an unprivileged user does not affect the
    // test process.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            // Exit statuses tell the cases apart: 3 means the IDs could not be dropped, 2 means a
            // refusal with another message, and 1 means no refusal.
            _exit(3);
        }
        try {
            sandbox::Appliance a;
        } catch (const std::runtime_error &e) {
            _exit(std::string(e.what()).find("needs root") != std::string::npos ? 0 : 2);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Counts taken before the appliance exists must return after it is destroyed: mounts, descriptors,
// loop bindings, children and the work folder.
TEST(ApplianceTest, NothingIsLeftBehind)
{
    int mountsBefore = countLines("/proc/self/mountinfo");
    int fdsBefore = countEntries("/proc/self/fd");
    std::string image, work;
    auto start = std::chrono::steady_clock::now();
    {
        sandbox::Appliance a;
        image = a.addLoopDevice("/dev/md0", 4 << 20, "ext4");
        work = a.hostPath("/");
        a.mountDevice("/dev/md0", "/volume2", "ext4");
        a.writeFileOnDevice("/dev/md0", "f", "x");
        a.mountTmpfs("/tmpRoot", 1 << 20);
        EXPECT_EQ(loopsBoundTo(image), 1);
        // A run that leaves a daemon behind ends all the same, and takes it along.
        auto r = a.run({"/bin/sh", "-c", "sleep 987654 & echo started"});
        EXPECT_EQ(r.out, "started\n");
        EXPECT_EQ(a.call([] { return 0; }), 0);
        sandbox::RunOptions slow;
        slow.timeoutSeconds = 1;
        // A run past its timeout ends with SIGKILL.
        EXPECT_EQ(a.run({"sleep", "60"}, slow).signal, SIGKILL);
    }
    // Teardown must finish well within 30 seconds, despite the background sleep the run left
    // behind.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The explicit length of 13 keeps the embedded NULs: "sleep", a NUL, "987654" and a NUL.
    EXPECT_EQ(processesRunning(std::string("sleep\0" "987654\0", 13)), 0);
    EXPECT_EQ(countLines("/proc/self/mountinfo"), mountsBefore);
    EXPECT_EQ(countEntries("/proc/self/fd"), fdsBefore);
    EXPECT_EQ(loopsBoundTo(image), 0);
    // No child of this process is left unreaped, so waitpid fails with ECHILD.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    struct stat st;
    EXPECT_NE(stat(work.c_str(), &st), 0) << work << " is still there";
}

}  // namespace
