// The reboot guard in a throwaway appliance: the replacement and the restore
// of the programs in the appliance's own "/sbin", with and without
// "/initrd"; the wait for the daemon harbord (the stand-in daemon started
// under that name, and stale pid files naming other processes); and the
// next power-on, computed from the system clock (set by Debian's faketime)
// or the hardware clock and handed to the hardware stand-in, which this
// test program, run again inside the appliance with the stand-in preloaded,
// talks to through the product's own open and ioctl.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/hw.h"
#include "tests/sandbox/appliance.h"
#include "tests/sandbox/bare.h"
#include "tests/sandbox/rerun_inside.h"
#include "tests/support/case_rows.h"
#include "tests/support/log_match.h"
#include "tests/support/standins.h"
#include "updater/updater_reboot.h"

namespace {

const std::string kRebootLine = "updater_reboot:# ";
constexpr char kPatch[] = "/patch";
constexpr char kHarbordPid[] = "/var/run/harbord.pid";
constexpr char kHarbordCalls[] = "/var/log/standins/harbord.calls";
constexpr const char *kStandin = OVRI_HW_STANDIN;
constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr const char *kHwRecords = "/tmp/hw-standin.log";
constexpr unsigned long kClockRequest = 0xc0074b05;
constexpr unsigned long kPowerOnRequest = 0xc1344b13;

std::vector<std::string> GuardMessages(sandbox::Appliance &a)
{
    std::vector<std::string> texts;
    for (const logmatch::Message &m : logmatch::Logged(a, 0, kRebootLine)) {
        EXPECT_EQ(m.severity, LOG_ERR) << m.text;
        texts.push_back(m.text);
    }
    return texts;
}

int Verdict()
{
    return ::testing::Test::HasFailure() ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Replacing and restoring the programs.

const std::string kSystemReboot = "#!/bin/sh\n# the system's own reboot\n";
const std::string kUpdater = "the updater of the patch\n";

// What stands at a path of the appliance, seen without following it.
std::string Entry(sandbox::Appliance &a, const std::string &inside)
{
    const std::string host = a.hostPath(inside);
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) {
        return "missing";
    }
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = readlink(host.c_str(), target, sizeof(target) - 1);
        return "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (S_ISREG(st.st_mode)) {
        std::ostringstream mode;
        mode << std::oct << (st.st_mode & 07777);
        return "file " + mode.str() + " " + a.readFile(inside);
    }
    return "other";
}

// The four names of the guard, and whatever else beside them starts with
// one of the program names: a temporary file a step left behind.
std::map<std::string, std::string> Sbin(sandbox::Appliance &a)
{
    std::map<std::string, std::string> entries;
    for (const char *name : {"reboot", "reboot.bak", "halt", "poweroff"}) {
        entries[name] = Entry(a, std::string("/sbin/") + name);
    }
    DIR *dir = opendir(a.hostPath("/sbin/").c_str());
    if (!dir) {
        ADD_FAILURE() << "cannot list /sbin";
        return entries;
    }
    for (dirent *e; (e = readdir(dir)) != nullptr;) {
        const std::string name = e->d_name;
        for (const char *prefix : {"reboot.", "halt.", "poweroff."}) {
            if (name.rfind(prefix, 0) == 0 && name != "reboot.bak") {
                entries[name] = "left behind";
            }
        }
    }
    closedir(dir);
    return entries;
}

// How the system's reboot program stands before the guard touches it.
struct SystemPrograms {
    std::string name;
    bool rebootIsLink;  // a link to a multi-call program, or a program of its own
};

using testcase::PrintTo;

std::string SystemRebootEntry(const SystemPrograms &c)
{
    return c.rebootIsLink ? "link to /bin/multicall" : "file 755 " + kSystemReboot;
}

// The appliance's "/sbin" as the system has it: halt and poweroff links to
// reboot; and the patch with the updater.
void InstallSystemPrograms(sandbox::Appliance &a, const SystemPrograms &c)
{
    for (const char *name : {"reboot", "reboot.bak", "halt", "poweroff"}) {
        a.remove(std::string("/sbin/") + name);
    }
    if (c.rebootIsLink) {
        a.writeFile("/bin/multicall", kSystemReboot, 0755);
        a.symlink("/bin/multicall", "/sbin/reboot");
    } else {
        a.writeFile("/sbin/reboot", kSystemReboot, 0755);
    }
    a.symlink("/sbin/reboot", "/sbin/halt");
    a.symlink("/sbin/reboot", "/sbin/poweroff");
    a.writeFile(std::string(kPatch) + "/updater", kUpdater, 0755);
}

std::map<std::string, std::string> Restored(const SystemPrograms &c)
{
    return {{"reboot", SystemRebootEntry(c)},
            {"reboot.bak", "missing"},
            {"halt", "link to /sbin/reboot"},
            {"poweroff", "link to /sbin/reboot"}};
}

// Runs one operation of the guard in the patch folder of the appliance and
// expects its result.
void ExpectGuardCall(sandbox::Appliance &a, int (*op)(), int result)
{
    EXPECT_EQ(a.call([op, result] {
        EXPECT_EQ(chdir(kPatch), 0);
        EXPECT_EQ(op(), result);
        return Verdict();
    }),
              0);
}

class RebootPrograms : public ::testing::TestWithParam<SystemPrograms> {};

TEST_P(RebootPrograms, ReplaceAndRestoreOnTheInstalledSystem)
{
    const SystemPrograms &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    InstallSystemPrograms(a, c);

    ExpectGuardCall(a, UPDTRebootBinaryReplace, 0);
    // The archive copy keeps a link a link: halt and poweroff become what
    // the set-aside program is.
    const std::map<std::string, std::string> replaced = {{"reboot", "file 755 " + kUpdater},
                                                         {"reboot.bak", SystemRebootEntry(c)},
                                                         {"halt", SystemRebootEntry(c)},
                                                         {"poweroff", SystemRebootEntry(c)}};
    EXPECT_EQ(Sbin(a), replaced);

    // A second replacement would set the updater aside as the system's own.
    ExpectGuardCall(a, UPDTRebootBinaryReplace, -1);
    EXPECT_EQ(Sbin(a), replaced);

    ExpectGuardCall(a, UPDTRebootBinaryRestore, 0);
    EXPECT_EQ(Sbin(a), Restored(c));
    EXPECT_EQ(GuardMessages(a),
              std::vector<std::string>{"/sbin/reboot.bak exists: the reboot program is already replaced."});
}

TEST_P(RebootPrograms, ReplaceAndRestoreFromTheInstallersRamdisk)
{
    const SystemPrograms &c = GetParam();
    sandbox::Options o = sandbox::Bare();
    o.initrd = false;
    sandbox::Appliance a(o);
    InstallSystemPrograms(a, c);

    // halt and poweroff are left as they are, links to the reboot name.
    ExpectGuardCall(a, UPDTRebootBinaryReplace, 0);
    EXPECT_EQ(Sbin(a), (std::map<std::string, std::string>{{"reboot", "file 755 " + kUpdater},
                                                            {"reboot.bak", SystemRebootEntry(c)},
                                                            {"halt", "link to /sbin/reboot"},
                                                            {"poweroff", "link to /sbin/reboot"}}));
    ExpectGuardCall(a, UPDTRebootBinaryRestore, 0);
    EXPECT_EQ(Sbin(a), Restored(c));
    EXPECT_EQ(GuardMessages(a), std::vector<std::string>{});
}

// A replacement whose last copy fails leaves every program in place; the
// restore then puts the system back as it was, and the next replacement
// goes through.
TEST_P(RebootPrograms, AFailedCopyLeavesNoProgramMissing)
{
    const SystemPrograms &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    InstallSystemPrograms(a, c);
    a.remove(std::string(kPatch) + "/updater");

    ExpectGuardCall(a, UPDTRebootBinaryReplace, 1);
    EXPECT_EQ(Sbin(a), (std::map<std::string, std::string>{{"reboot", SystemRebootEntry(c)},
                                                            {"reboot.bak", SystemRebootEntry(c)},
                                                            {"halt", SystemRebootEntry(c)},
                                                            {"poweroff", SystemRebootEntry(c)}}));
    EXPECT_EQ(GuardMessages(a), std::vector<std::string>{"failed to create new reboot."});

    ExpectGuardCall(a, UPDTRebootBinaryRestore, 0);
    EXPECT_EQ(Sbin(a), Restored(c));

    a.writeFile(std::string(kPatch) + "/updater", kUpdater, 0755);
    ExpectGuardCall(a, UPDTRebootBinaryReplace, 0);
    EXPECT_EQ(Entry(a, "/sbin/reboot"), "file 755 " + kUpdater);
    EXPECT_EQ(Entry(a, "/sbin/reboot.bak"), SystemRebootEntry(c));
}

TEST_P(RebootPrograms, RestoreWithNothingSetAsideChangesNothing)
{
    const SystemPrograms &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    InstallSystemPrograms(a, c);
    a.remove("/sbin/halt");
    const std::map<std::string, std::string> before = Sbin(a);

    ExpectGuardCall(a, UPDTRebootBinaryRestore, -1);
    EXPECT_EQ(Sbin(a), before);
    EXPECT_EQ(GuardMessages(a), std::vector<std::string>{"backup file does not exist."});
}

// A copy or link tool that fails or is killed for one program: the step
// stops there with its message and the tool's status as the shell gives it,
// and the tool's complaint reaches the updater's error output. No program is
// ever left pointing at the updater.
struct ToolFailureCase {
    std::string name;
    bool restore;             // the failure comes in the restore after a replacement
    std::string tool;         // "/bin/cp" or "/bin/ln"
    std::string target;       // the program whose temporary copy fails
    bool killed;              // killed by SIGKILL rather than exiting with 1
    int result;
    std::string message;
    std::map<std::string, std::string> sbin;
};

// The tool fails for temporary names of the target, and does its work for
// every other.
void FailToolFor(sandbox::Appliance &a, const ToolFailureCase &c)
{
    a.copyIn(c.tool, c.tool + ".real", 0755);
    const std::string fail = c.killed ? "kill -KILL $$" : "echo \"" + c.tool + ": cannot make $4\" >&2; exit 1";
    a.writeFile(c.tool, "#!/bin/sh\ncase \"$4\" in " + c.target + ".*) " + fail + ";; esac\nexec " + c.tool +
                            ".real \"$@\"\n",
                0755);
}

class RebootToolFailure : public ::testing::TestWithParam<ToolFailureCase> {};

TEST_P(RebootToolFailure, StopsWithTheToolsStatus)
{
    const ToolFailureCase &c = GetParam();
    const SystemPrograms system = {"RebootIsAProgram", false};
    sandbox::Appliance a(sandbox::Bare());
    InstallSystemPrograms(a, system);
    if (c.restore) {
        ExpectGuardCall(a, UPDTRebootBinaryReplace, 0);
    }
    FailToolFor(a, c);
    int (*op)() = c.restore ? UPDTRebootBinaryRestore : UPDTRebootBinaryReplace;
    const int result = c.result;
    EXPECT_EQ(a.call([op, result] {
        const int fd = open("/tmp/updater.err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(dup2(fd, STDERR_FILENO), 0);
        EXPECT_EQ(chdir(kPatch), 0);
        EXPECT_EQ(op(), result);
        return Verdict();
    }),
              0);
    EXPECT_EQ(Sbin(a), c.sbin);
    EXPECT_EQ(GuardMessages(a), std::vector<std::string>{c.message});
    const std::string err = a.readFile("/tmp/updater.err");
    EXPECT_EQ(err.find(c.tool + ": cannot make " + c.target + "."), c.killed ? std::string::npos : 0u) << err;
}

const std::string kSystem = "file 755 " + kSystemReboot;
const std::string kLinkToReboot = "link to /sbin/reboot";

INSTANTIATE_TEST_SUITE_P(
    Table, RebootToolFailure,
    ::testing::Values(
        ToolFailureCase{"PoweroffCopyFails", false, "/bin/cp", "/sbin/poweroff", false, 1,
                        "failed to create new poweroff.",
                        {{"reboot", kSystem}, {"reboot.bak", kSystem}, {"halt", kLinkToReboot},
                         {"poweroff", kLinkToReboot}}},
        ToolFailureCase{"HaltCopyKilled", false, "/bin/cp", "/sbin/halt", true, 128 + SIGKILL,
                        "failed to create new halt.",
                        {{"reboot", kSystem}, {"reboot.bak", kSystem}, {"halt", kLinkToReboot},
                         {"poweroff", kSystem}}},
        ToolFailureCase{"PoweroffLinkFails", true, "/bin/ln", "/sbin/poweroff", false, 1,
                        "failed to restore poweroff.",
                        {{"reboot", kSystem}, {"reboot.bak", "missing"}, {"halt", kSystem}, {"poweroff", kSystem}}},
        ToolFailureCase{"HaltLinkKilled", true, "/bin/ln", "/sbin/halt", true, 128 + SIGKILL,
                        "failed to restore halt.",
                        {{"reboot", kSystem}, {"reboot.bak", "missing"}, {"halt", kSystem},
                         {"poweroff", kLinkToReboot}}}),
    testcase::ByRowName());

// The set-aside program cannot be renamed back over what stands at the
// reboot name: nothing else is touched.
TEST(RebootRestore, ARenameThatFailsChangesNothingElse)
{
    sandbox::Appliance a(sandbox::Bare());
    InstallSystemPrograms(a, {"RebootIsAProgram", false});
    ExpectGuardCall(a, UPDTRebootBinaryReplace, 0);
    a.remove("/sbin/reboot");
    a.writeFile("/sbin/reboot/inside", "");
    ExpectGuardCall(a, UPDTRebootBinaryRestore, -1);
    EXPECT_EQ(Sbin(a), (std::map<std::string, std::string>{
                           {"reboot", "other"}, {"reboot.bak", kSystem}, {"halt", kSystem}, {"poweroff", kSystem}}));
    EXPECT_EQ(GuardMessages(a), std::vector<std::string>{"failed to restore reboot binary."});
}

INSTANTIATE_TEST_SUITE_P(Table, RebootPrograms,
                         ::testing::Values(SystemPrograms{"RebootIsAProgram", false},
                                           SystemPrograms{"RebootIsALink", true}),
                         testcase::ByRowName());

// ---------------------------------------------------------------------------
// The wait for harbord.

// Starts the stand-in daemon under the name harbord, as a child of the
// run's init (which reaps it), and gives its pid once it has written it.
int StartHarbord()
{
    pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) {
            execl("/usr/sbin/harbord", "harbord", nullptr);
            _exit(127);
        }
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    for (int i = 0; i < 1000; ++i) {
        int pid = 0;
        if (FILE *fp = fopen(kHarbordPid, "re")) {
            if (fscanf(fp, "%d", &pid) != 1) {
                pid = 0;
            }
            fclose(fp);
        }
        if (pid > 0) {
            return pid;
        }
        usleep(10000);
    }
    return -1;
}

bool Alive(int pid)
{
    return kill(pid, 0) == 0;
}

std::vector<std::string> WaitMessages(sandbox::Appliance &a)
{
    std::vector<std::string> waits;
    for (const std::string &m : GuardMessages(a)) {
        if (m.rfind("Waiting for harbord", 0) == 0 || m == "Send SIGKILL to Harbord" ||
            m.find("is not harbord") != std::string::npos) {
            waits.push_back(m);
        }
    }
    return waits;
}

std::vector<std::string> Looks(int from, int to)
{
    std::vector<std::string> looks;
    for (int left = from; left >= to; --left) {
        looks.push_back("Waiting for harbord terminatation --- " + std::to_string(left));
    }
    return looks;
}

sandbox::Appliance *HarbordAppliance(std::unique_ptr<sandbox::Appliance> &holder)
{
    holder = std::make_unique<sandbox::Appliance>(sandbox::Bare());
    holder->copyIn(OVRI_STANDINS_DIR "/harbord", "/usr/sbin/harbord", 0755);
    holder->makeDir("/var/log/standins");
    return holder.get();
}

TEST(HarbordWait, ADaemonThatEndsStopsTheWaitWithoutAKill)
{
    std::unique_ptr<sandbox::Appliance> holder;
    sandbox::Appliance &a = *HarbordAppliance(holder);
    a.writeFile("/etc/standins/harbord.linger", "1.5\n");
    EXPECT_EQ(a.call([] {
        EXPECT_GT(StartHarbord(), 0);
        UPDTRebootSetNextPowerOn();
        return Verdict();
    }),
              0);
    // The daemon ended by itself, somewhere in the waits: the number of
    // looks depends on the machine's pace, never reaches the kill.
    EXPECT_EQ(a.readFile(kHarbordCalls), "ended\n");
    std::vector<std::string> waits = WaitMessages(a);
    ASSERT_GE(waits.size(), 1u);
    ASSERT_LE(waits.size(), 4u);
    EXPECT_EQ(waits, Looks(5, 6 - static_cast<int>(waits.size())));
}

// A kernel without the process descriptor calls, as before Linux 5.3 or
// under a seccomp policy that refuses them: they fail with ENOSYS.
void RefuseProcessDescriptors()
{
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_send_signal, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
    ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
    ASSERT_EQ(syscall(SYS_pidfd_open, getpid(), 0), -1);
    ASSERT_EQ(errno, ENOSYS);
}

struct KernelCase {
    const char *name;
    bool descriptors;  // whether the kernel has the process descriptor calls
};

class HarbordThatStays : public ::testing::TestWithParam<KernelCase> {};

TEST_P(HarbordThatStays, IsKilledAfterFiveLooks)
{
    const bool descriptors = GetParam().descriptors;
    std::unique_ptr<sandbox::Appliance> holder;
    sandbox::Appliance &a = *HarbordAppliance(holder);
    EXPECT_EQ(a.call([descriptors] {
        int pid = StartHarbord();
        EXPECT_GT(pid, 0);
        if (!descriptors) {
            RefuseProcessDescriptors();
        }
        UPDTRebootSetNextPowerOn();
        EXPECT_FALSE(Alive(pid)) << "harbord outlived the kill";
        return Verdict();
    }),
              0);
    std::vector<std::string> expected = Looks(5, 1);
    expected.push_back("Send SIGKILL to Harbord");
    EXPECT_EQ(WaitMessages(a), expected);
    EXPECT_FALSE(a.exists(kHarbordCalls));
}

INSTANTIATE_TEST_SUITE_P(Kernel, HarbordThatStays,
                         ::testing::Values(KernelCase{"WithoutProcessDescriptors", false},
                                           KernelCase{"WithProcessDescriptors", true}),
                         testcase::ByRowName());

// A pid file that names no daemon harbord: nothing is waited for, and no
// process is signalled.
struct PidFileCase {
    std::string name;
    std::string content;  // "<other>": the pid of another process; nullopt-like "-": no file
    std::vector<std::string> waits;
};

class HarbordPidFile : public ::testing::TestWithParam<PidFileCase> {};

TEST_P(HarbordPidFile, NamesNoDaemon)
{
    const PidFileCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    a.makeDir("/var/run", 0755);
    if (c.content != "-" && c.content != "<other>") {
        a.writeFile(kHarbordPid, c.content);
    }
    const bool other = c.content == "<other>";
    EXPECT_EQ(a.call([other] {
        pid_t sleeper = -1;
        if (other) {
            sleeper = fork();
            if (sleeper == 0) {
                execl("/bin/sleep", "sleep", "60", nullptr);
                _exit(127);
            }
            FILE *fp = fopen(kHarbordPid, "we");
            fprintf(fp, "%d\n", sleeper);
            fclose(fp);
            // Until it has become sleep, the child is still the test program.
            for (int i = 0; i < 500; ++i) {
                char comm[32] = {};
                std::string path = "/proc/" + std::to_string(sleeper) + "/comm";
                if (FILE *cf = fopen(path.c_str(), "re")) {
                    (void)!fgets(comm, sizeof(comm), cf);
                    fclose(cf);
                }
                if (strcmp(comm, "sleep\n") == 0) {
                    break;
                }
                usleep(10000);
            }
        }
        UPDTRebootSetNextPowerOn();
        if (other) {
            EXPECT_TRUE(Alive(sleeper)) << "an unrelated process was killed";
            kill(sleeper, SIGKILL);
            waitpid(sleeper, nullptr, 0);
        }
        EXPECT_TRUE(Alive(1));
        return Verdict();
    }),
              0);
    std::vector<std::string> waits = WaitMessages(a);
    if (other) {
        ASSERT_EQ(waits.size(), 1u);
        std::string rest;
        EXPECT_TRUE(logmatch::Shape(waits[0], "process # of /var/run/harbord.pid is not harbord; not waiting for it",
                                    &rest) &&
                    rest.empty())
            << waits[0];
    } else {
        EXPECT_EQ(waits, c.waits);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HarbordPidFile,
    ::testing::Values(PidFileCase{"NoFile", "-", {}}, PidFileCase{"Empty", "", {}},
                      PidFileCase{"Zero", "0\n", {}}, PidFileCase{"NoSuchProcess", "4000000\n", {}},
                      PidFileCase{"PidOne", "1\n", {"process 1 of /var/run/harbord.pid is not harbord; not waiting for it"}},
                      PidFileCase{"AnotherProcess", "<other>", {}}),
    testcase::ByRowName());

// ---------------------------------------------------------------------------
// The next power-on, through the hardware stand-in.

// Set in the copy of this program that runs inside the appliance with the
// stand-in preloaded; the test then plays its part in there.
bool InPreloadedRun()
{
    return getenv("OVRI_REBOOT_TEST_RUN") != nullptr;
}

// Runs the current test again inside the appliance with the hardware
// stand-in (and, for a set system clock, faketime) preloaded, in the UTC
// zone, so the schedule the stand-in receives is the local one.
void RunPreloaded(sandbox::Appliance &a, const std::string &hwClock, const std::string &systemClock,
                  const std::string &failRequests)
{
    ASSERT_EQ(access(kStandin, R_OK), 0) << kStandin << ": build the target ovri_hw_standin";
    std::map<std::string, std::string> env;
    std::string preload = sandbox::kHwStandinLib;
    if (!systemClock.empty()) {
        ASSERT_EQ(access(kFaketime, R_OK), 0) << kFaketime << ": install Debian's faketime";
        preload += std::string(" ") + kFaketime;
        env["FAKETIME"] = "@2026-03-01 " + systemClock;
    }
    env["LD_PRELOAD"] = preload;
    env["TZ"] = "UTC0";
    env["OVRI_HW_LOG"] = kHwRecords;
    env["OVRI_HW_CLOCK"] = hwClock;
    env["OVRI_HW_FAIL"] = failRequests;
    env["OVRI_REBOOT_TEST_RUN"] = "1";
    sandbox::rerunCurrentTestInside(a, std::move(env), 60);
}

// The schedules the stand-in received, each as "<hour>:<minute> <weekday
// mask>, count <n>, enabled <n>" in hexadecimal bytes read back.
std::vector<std::string> Schedules(sandbox::Appliance &a, std::vector<unsigned long> *requests)
{
    std::vector<std::string> schedules;
    if (!a.exists(kHwRecords)) {
        return schedules;
    }
    for (const std::string &line : logmatch::Lines(a.readFile(kHwRecords))) {
        std::istringstream words(line);
        std::string path, request, hex;
        words >> path >> request >> hex;
        const unsigned long code = strtoul(request.c_str(), nullptr, 16);
        requests->push_back(code);
        if (code != kPowerOnRequest || hex.size() != 2 * sizeof(AUTO_POWER_ON)) {
            continue;
        }
        AUTO_POWER_ON s;
        auto *bytes = reinterpret_cast<uint8_t *>(&s);
        for (size_t i = 0; i < sizeof(s); ++i) {
            bytes[i] = static_cast<uint8_t>(strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
        }
        char text[96];
        snprintf(text, sizeof(text), "%02d:%02d mask %02x, count %d, enabled %d", s.entries[0].hour,
                 s.entries[0].minute, s.entries[0].weekdays, s.count, s.enabled);
        schedules.push_back(text);
        for (int i = 1; i < AUTO_POWER_ON_MAX; ++i) {
            EXPECT_EQ(s.entries[i].minute | s.entries[i].hour | s.entries[i].weekdays, 0) << "entry " << i;
        }
    }
    return schedules;
}

struct PowerOnCase {
    std::string name;
    bool initrd;               // the installed system reads the system clock
    std::string clock;         // "HH:MM:SS" of the clock it reads
    std::string schedule;      // "HH:MM" handed to the hardware
};

class PowerOnTime : public ::testing::TestWithParam<PowerOnCase> {};

TEST_P(PowerOnTime, FromTheClockItReads)
{
    const PowerOnCase &c = GetParam();
    if (InPreloadedRun()) {
        EXPECT_EQ(UPDTRebootSetNextPowerOn(), 0);
        return;
    }
    sandbox::Options o = sandbox::Bare();
    o.initrd = c.initrd;
    sandbox::Appliance a(o);
    a.addDeviceNode("/dev/ovribios", S_IFCHR | 0600, makedev(1, 3));
    // The other clock reads a time that would give another schedule.
    RunPreloaded(a, c.initrd ? "05:05:05" : c.clock, c.initrd ? c.clock : "", "");
    std::vector<unsigned long> requests;
    EXPECT_EQ(Schedules(a, &requests), std::vector<std::string>{c.schedule + " mask 7f, count 1, enabled 1"});
    // Only the ramdisk asks the hardware for its clock.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), kClockRequest), c.initrd ? 0 : 1);
    EXPECT_EQ(GuardMessages(a), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, PowerOnTime,
    ::testing::Values(
        // 58 + 2 + 1 = 61 minutes: past midnight.
        PowerOnCase{"SystemClockPastMidnight", true, "23:58:45", "00:01"},
        PowerOnCase{"SystemClockSeconds29", true, "10:20:29", "10:22"},
        PowerOnCase{"SystemClockSeconds30", true, "10:20:30", "10:23"},
        PowerOnCase{"SystemClockNextHour", true, "10:58:10", "11:00"},
        PowerOnCase{"HardwareClockNextHour", false, "10:59:10", "11:00"},
        PowerOnCase{"HardwareClockPastMidnight", false, "23:58:45", "00:00"},
        PowerOnCase{"HardwareClockSeconds30", false, "07:15:30", "07:17"}),
    testcase::ByRowName());

// ---------------------------------------------------------------------------
// A start under the name reboot.

struct NameCase {
    std::string name;
    const char *argv0;
    int result;
    bool poweredOff;
};

class RebootAsPowerOff : public ::testing::TestWithParam<NameCase> {};

TEST_P(RebootAsPowerOff, ByTheNameItWasStartedUnder)
{
    const NameCase &c = GetParam();
    if (InPreloadedRun()) {
        EXPECT_EQ(UPDTRebootAsPowerOff(c.argv0), c.result);
        return;
    }
    sandbox::Appliance a;  // with the stand-in "/sbin/poweroff"
    a.addDeviceNode("/dev/ovribios", S_IFCHR | 0600, makedev(1, 3));
    RunPreloaded(a, "12:00:00", "", "");
    std::vector<unsigned long> requests;
    EXPECT_EQ(Schedules(a, &requests).size(), c.poweredOff ? 1u : 0u);
    EXPECT_EQ(testsupport::RecordedCalls(a, "poweroff"),
              c.poweredOff ? std::vector<std::string>{""} : std::vector<std::string>{});
    EXPECT_EQ(GuardMessages(a), c.argv0 ? std::vector<std::string>{} : std::vector<std::string>{"Invalid parameter."});
}

INSTANTIATE_TEST_SUITE_P(Table, RebootAsPowerOff,
                         ::testing::Values(NameCase{"FullPath", "/usr/sbin/reboot", 0, true},
                                           NameCase{"BareName", "reboot", 0, true},
                                           NameCase{"SetAsideName", "reboot.bak", 1, false},
                                           NameCase{"LongerName", "/sbin/rebooter", 1, false},
                                           NameCase{"FolderNamedReboot", "/sbin/reboot/", 1, false},
                                           NameCase{"Null", nullptr, -1, false}),
                         testcase::ByRowName());

// A scheduling that fails never powers the appliance off.
struct FailedScheduleCase {
    std::string name;
    bool initrd;
    bool device;
    std::string failRequests;
    std::string message;
};

class FailedSchedule : public ::testing::TestWithParam<FailedScheduleCase> {};

TEST_P(FailedSchedule, KeepsTheApplianceRunning)
{
    const FailedScheduleCase &c = GetParam();
    if (InPreloadedRun()) {
        EXPECT_EQ(UPDTRebootAsPowerOff("/sbin/reboot"), 0);
        return;
    }
    sandbox::Options o;
    o.initrd = c.initrd;
    o.volumeBytes = 0;
    sandbox::Appliance a(o);
    if (c.device) {
        a.addDeviceNode("/dev/ovribios", S_IFCHR | 0600, makedev(1, 3));
    }
    RunPreloaded(a, "12:00:00", "", c.failRequests);
    EXPECT_EQ(testsupport::RecordedCalls(a, "poweroff"), std::vector<std::string>{});
    EXPECT_EQ(GuardMessages(a), std::vector<std::string>{c.message});
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedSchedule,
    ::testing::Values(FailedScheduleCase{"NoDeviceOnTheRamdisk", false, false, "", "Failed to get device."},
                      FailedScheduleCase{"ClockRequestFails", false, true, "c0074b05", "Failed to get current time."},
                      FailedScheduleCase{"ScheduleRequestFails", true, true, "c1344b13",
                                         "Failed to set next power-on. please do it manually."},
                      FailedScheduleCase{"NoDeviceOnTheInstalledSystem", true, false, "",
                                         "Failed to set next power-on. please do it manually."}),
    testcase::ByRowName());

}  // namespace
