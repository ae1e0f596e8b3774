// The boot lock and the boot-partition mounts, on real semaphores, real
// processes and real loop-device mounts inside the appliance sandbox.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/sandbox/appliance.h"
#include "tests/support/case_rows.h"
#include "tests/support/child.h"
#include "tests/support/ext2_damage.h"
#include "tests/support/log_match.h"
#include "tests/system/hw_test_support.h"

namespace {

using logmatch::LoggedLine;

constexpr key_t kKey = 0x09335808;
constexpr const char *kFlag = "/proc/sys/kernel/ovri_install_flag";

union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

int SemId()
{
    return semget(kKey, 1, 0);
}

int SemValue()
{
    return semctl(SemId(), 0, GETVAL);
}

// How many processes wait in the lock right now.
int SemWaiters()
{
    return semctl(SemId(), 0, GETNCNT);
}

// The last byte the lock wrote to the kernel's reference count.
char InstallFlag()
{
    std::ifstream in(kFlag);
    return static_cast<char>(in.get());
}

// The sources of the mounts at a mount point, lowest first.
std::vector<std::string> MountsAt(const std::string &mountPoint)
{
    std::vector<std::string> sources;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string id, parent, dev, root, point;
        words >> id >> parent >> dev >> root >> point;
        if (point != mountPoint) {
            continue;
        }
        std::string word;
        while (words >> word && word != "-") {
        }
        std::string type, source;
        words >> type >> source;
        sources.push_back(source);
    }
    return sources;
}

bool FileExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Two boot partitions that tell themselves apart by a file.
struct BootAppliance {
    sandbox::Appliance a;
    BootAppliance()
    {
        a.addLoopDevice("/dev/ovriboot1", 4 << 20, "ext2");
        a.addLoopDevice("/dev/ovriboot2", 4 << 20, "ext2");
        a.writeFileOnDevice("/dev/ovriboot1", "/which", "boot1");
        a.writeFileOnDevice("/dev/ovriboot2", "/which", "boot2");
    }
};

std::string Which(const std::string &mountPoint)
{
    std::ifstream in(mountPoint + "/which");
    std::string which;
    in >> which;
    return which;
}

using testsupport::InChild;

TEST(BootSemGet, CreatesARootOnlySetAndRefusesOneOthersCouldWrite)
{
    // A private IPC namespace of its own: the machine's sets stay untouched.
    int status = InChild([] {
        if (unshare(CLONE_NEWIPC) != 0) {
            return 90;
        }
        EXPECT_EQ(OVRIBootSemGet(nullptr), 0);

        int id = -1;
        EXPECT_EQ(OVRIBootSemGet(&id), 1);
        struct semid_ds ds = {};
        SemArg arg;
        arg.buf = &ds;
        EXPECT_EQ(semctl(id, 0, IPC_STAT, arg), 0);
        EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
        EXPECT_EQ(ds.sem_nsems, 1u);
        EXPECT_EQ(semctl(id, 0, GETVAL), 1);

        int again = -1;
        EXPECT_EQ(OVRIBootSemGet(&again), 1);
        EXPECT_EQ(again, id);

        // Made writable by others, or handed to another owner: nobody's lock.
        struct {
            const char *what;
            uid_t uid;
            mode_t mode;
        } planted[] = {{"writable by others", 0, 0666}, {"owned by nobody", 65534, 0600}};
        for (const auto &p : planted) {
            SCOPED_TRACE(p.what);
            ds.sem_perm.uid = p.uid;
            ds.sem_perm.mode = p.mode;
            EXPECT_EQ(semctl(id, 0, IPC_SET, arg), 0);
            int got = 12345;
            EXPECT_EQ(OVRIBootSemGet(&got), 0);
            EXPECT_EQ(got, 12345);
            ds.sem_perm.uid = 0;
            ds.sem_perm.mode = 0600;
            EXPECT_EQ(semctl(id, 0, IPC_SET, arg), 0);
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(BootMount, MountsEachPartitionUnderTheLockAndGivesItBack)
{
    BootAppliance b;
    EXPECT_EQ(b.a.call([] {
        struct Case {
            const char *what;
            int (*mount)();
            int (*umount)();
            const char *mountPoint;
            const char *which;
        } cases[] = {
            {"second", OVRIBoot2Mount, OVRIBoot2Umount, "/tmp/bootmnt", "boot2"},
            {"first", OVRIBoot1Mount, OVRIBoot1Umount, "/tmp/bootmnt", "boot1"},
            {"no device means the second", [] { return OVRIBootPartMountOp(nullptr, 1); },
             [] { return OVRIBootPartMountOp(nullptr, 0); }, "/tmp/bootmnt", "boot2"},
            {"EFI", [] { return OVRIBootEfiMountOp(1); }, [] { return OVRIBootEfiMountOp(0); }, "/boot/efi",
             "boot1"},
        };
        const int fds = hwtest::OpenFds();
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(c.mount(), 0);
            EXPECT_EQ(Which(c.mountPoint), c.which);
            EXPECT_EQ(MountsAt(c.mountPoint).size(), 1u);
            EXPECT_EQ(SemValue(), 0);
            EXPECT_EQ(InstallFlag(), '1');

            EXPECT_EQ(c.umount(), 0);
            EXPECT_TRUE(MountsAt(c.mountPoint).empty());
            EXPECT_EQ(SemValue(), 1);
            EXPECT_EQ(InstallFlag(), '0');
            EXPECT_EQ(hwtest::OpenFds(), fds);
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
}

TEST(BootMount, ASecondProcessMountsOnlyAfterTheFirstUnmounts)
{
    BootAppliance b;
    EXPECT_EQ(b.a.call([] {
        int mounted[2], returned[2];
        if (pipe2(mounted, O_CLOEXEC) != 0 || pipe2(returned, O_CLOEXEC) != 0) {
            return 90;
        }
        pid_t first = fork();
        if (first == 0) {
            if (OVRIBoot2Mount() != 0) {
                _exit(1);
            }
            (void)!write(mounted[1], "m", 1);
            // Hold the partition until the second process waits in the lock,
            // and make sure it has not come out of its mount meanwhile.
            for (int i = 0; i < 500 && SemWaiters() < 1; ++i) {
                usleep(10000);
            }
            struct pollfd p = {returned[0], POLLIN, 0};
            const bool waiting = SemWaiters() == 1 && poll(&p, 1, 300) == 0;
            const bool stillOurs = Which("/tmp/bootmnt") == "boot2";
            if (OVRIBoot2Umount() != 0) {
                _exit(2);
            }
            _exit(waiting && stillOurs ? 0 : 3);
        }
        char c;
        EXPECT_EQ(read(mounted[0], &c, 1), 1);

        pid_t second = fork();
        if (second == 0) {
            const int rc = OVRIBoot1Mount();
            (void)!write(returned[1], "r", 1);
            // Only its own partition is at the mount point: the first one's
            // mount was gone before this mount returned.
            const bool alone = MountsAt("/tmp/bootmnt").size() == 1 && Which("/tmp/bootmnt") == "boot1";
            OVRIBoot1Umount();
            _exit(rc == 0 && alone ? 0 : 1);
        }
        int status = 0;
        waitpid(first, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "first: " << status;
        waitpid(second, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "second: " << status;
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(InstallFlag(), '0');
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
}

TEST(BootMount, AKilledHolderGivesTheLockBackAndItsMountIsCleared)
{
    BootAppliance b;
    EXPECT_EQ(b.a.call([] {
        int mounted[2];
        if (pipe2(mounted, O_CLOEXEC) != 0) {
            return 90;
        }
        pid_t holder = fork();
        if (holder == 0) {
            if (OVRIBoot2Mount() == 0) {
                (void)!write(mounted[1], "m", 1);
            }
            pause();
            _exit(0);
        }
        char c;
        EXPECT_EQ(read(mounted[0], &c, 1), 1);
        EXPECT_EQ(SemValue(), 0);
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        EXPECT_EQ(SemValue(), 1);

        // The partition it left mounted is busy at the mount point: the
        // mount fails at once and gives the lock back.
        EXPECT_EQ(MountsAt("/tmp/bootmnt").size(), 1u);
        EXPECT_EQ(OVRIBoot2Mount(), -1);
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(MountsAt("/tmp/bootmnt").size(), 1u);

        // The caller's unmount after the failure clears it, and the next
        // mount works.
        EXPECT_EQ(OVRIBoot2Umount(), 0);
        EXPECT_TRUE(MountsAt("/tmp/bootmnt").empty());
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(OVRIBoot2Mount(), 0);
        EXPECT_EQ(Which("/tmp/bootmnt"), "boot2");
        EXPECT_EQ(OVRIBoot2Umount(), 0);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
    EXPECT_FALSE(b.a.logged("Wait fail"));
    EXPECT_FALSE(LoggedLine(b.a, "*failed to mount boot device*"));
}

TEST(BootLock, OnlyTheHolderReleasesAndNeverTwice)
{
    BootAppliance b;
    EXPECT_EQ(b.a.call([] {
        // Nothing held: no release, no signal, no count lowered; not even
        // the set is made for it.
        EXPECT_EQ(OVRIBootUnlock(), 0);
        EXPECT_EQ(OVRIBootSemSignal(), 0);
        EXPECT_LT(SemId(), 0);
        EXPECT_EQ(InstallFlag(), '0');

        EXPECT_EQ(OVRIBootLock(), 1);
        EXPECT_EQ(InstallFlag(), '1');
        // Taking it again would wait for ourselves for ever.
        EXPECT_EQ(OVRIBootLock(), 0);
        EXPECT_EQ(SemValue(), 0);

        // A child inherits the memory of the lock, not the lock.
        EXPECT_EQ(InChild([] { return OVRIBootUnlock() == 0 && OVRIBootSemSignal() == 0 ? 0 : 1; }), 0);
        EXPECT_EQ(SemValue(), 0);
        EXPECT_EQ(InstallFlag(), '1');

        EXPECT_EQ(OVRIBootUnlock(), 1);
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(InstallFlag(), '0');
        EXPECT_EQ(OVRIBootUnlock(), 0);
        EXPECT_EQ(SemValue(), 1);

        // Unmounts after nothing was mounted, twice in a row.
        EXPECT_EQ(OVRIBoot2Umount(), 0);
        EXPECT_EQ(OVRIBoot2Umount(), 0);
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(InstallFlag(), '0');
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
}

// A local user's shell or open file in the mounted partition must not keep
// the holder from reading the partition back or restoring it: the unmount
// waits for the partition to be let go, and detaches it if it never is.
struct BusyCase {
    const char *name;
    int (*mount)();
    int (*umount)();
    const char *mountPoint;
    int busySeconds;  // how long another process keeps a file open in it
    const char *message;
};

class BusyUnmount : public ::testing::TestWithParam<BusyCase> {};

TEST_P(BusyUnmount, WaitsForThePartitionThenGivesTheLockBack)
{
    const BusyCase &c = GetParam();
    BootAppliance b;
    EXPECT_EQ(b.a.call([&] {
        EXPECT_EQ(c.mount(), 0);
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_t user = fork();
        if (user == 0) {
            int busy = open((std::string(c.mountPoint) + "/which").c_str(), O_RDONLY);
            (void)!write(ready[1], "x", 1);
            sleep(static_cast<unsigned>(c.busySeconds));
            close(busy);
            _exit(0);
        }
        char x;
        EXPECT_EQ(read(ready[0], &x, 1), 1);
        EXPECT_EQ(c.umount(), 0);
        EXPECT_TRUE(MountsAt(c.mountPoint).empty());
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(InstallFlag(), '0');
        kill(user, SIGKILL);
        waitpid(user, nullptr, 0);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
    EXPECT_TRUE(LoggedLine(b.a, std::string("boot/boot_lock(#): ") + c.mountPoint + " is busy, waiting to unmount it"));
    EXPECT_EQ(LoggedLine(b.a, std::string("boot/boot_lock(#): ") + c.mountPoint + " stayed busy and was detached"),
              c.message != nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    BootMount, BusyUnmount,
    ::testing::Values(
        BusyCase{"BootPartitionLetGoWhileWaiting", OVRIBoot2Mount, OVRIBoot2Umount, "/tmp/bootmnt", 2, nullptr},
        BusyCase{"EfiLetGoWhileWaiting", [] { return OVRIBootEfiMountOp(1); }, [] { return OVRIBootEfiMountOp(0); },
                 "/boot/efi", 2, nullptr},
        BusyCase{"BootPartitionNeverLetGoIsDetached", OVRIBoot2Mount, OVRIBoot2Umount, "/tmp/bootmnt", 600,
                 "detached"}),
    testcase::ByRowName());

// A holder killed with its partition mounted leaves the mount and its raised
// count; the next one to clear stale mounts puts both right, and leaves a
// live holder's mount alone (it waits for the holder instead).
// Inside a call: a holder mounts the second boot partition and ends
// without unmounting it; the kernel gives its semaphore back, not its mount.
void LeaveBoot2MountedByAHolderThatIsGone()
{
    pid_t holder = fork();
    if (holder == 0) {
        _exit(OVRIBoot2Mount() == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// An unmount that cannot take the lock leaves the partition where it is,
// and must not say that it is gone.
TEST(BootMount, AnUnmountWithoutTheLockFailsWhileTheMountStays)
{
    BootAppliance b;
    EXPECT_EQ(b.a.call([] {
        LeaveBoot2MountedByAHolderThatIsGone();
        EXPECT_EQ(MountsAt("/tmp/bootmnt").size(), 1u);
        // Without the kernel's count file the lock cannot be taken.
        EXPECT_EQ(unlink(kFlag), 0);
        EXPECT_EQ(OVRIBoot2Umount(), -1);
        EXPECT_EQ(MountsAt("/tmp/bootmnt").size(), 1u);
        EXPECT_EQ(OVRIBoot1Umount(), -1);
        // Nothing mounted: nothing to fail at.
        EXPECT_EQ(OVRIBootEfiMountOp(0), 0);
        EXPECT_EQ(SemValue(), 1);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
    EXPECT_TRUE(LoggedLine(b.a, "boot/boot_lock(#): failed to unmount /tmp/bootmnt (errno:11)"));
}

TEST(BootMount, StaleMountsOfAHolderThatIsGoneAreCleared)
{
    BootAppliance b;
    EXPECT_EQ(b.a.call([&] {
        LeaveBoot2MountedByAHolderThatIsGone();
        EXPECT_EQ(MountsAt("/tmp/bootmnt").size(), 1u);
        EXPECT_EQ(InstallFlag(), '1');

        EXPECT_EQ(OVRIBootStaleMountsClear(), 0);
        EXPECT_TRUE(MountsAt("/tmp/bootmnt").empty());
        EXPECT_EQ(InstallFlag(), '0');
        EXPECT_EQ(SemValue(), 1);
        // Nothing stale: nothing changes.
        EXPECT_EQ(OVRIBootStaleMountsClear(), 0);
        EXPECT_EQ(OVRIBoot2Mount(), 0);
        EXPECT_EQ(OVRIBoot2Umount(), 0);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
    EXPECT_TRUE(LoggedLine(b.a, "boot/boot_lock(#): /tmp/bootmnt was left mounted by a holder that is gone; unmounted"));
}

struct FailedMountCase {
    const char *name;
    void (*prepare)(sandbox::Appliance &);
    const char *message;  // a pattern of the logged line, or "" for none
};

using testcase::PrintTo;

class BootMountFailed : public ::testing::TestWithParam<FailedMountCase> {};

TEST_P(BootMountFailed, FailedMountsGiveTheLockBack)
{
    const FailedMountCase &c = GetParam();
    sandbox::Appliance a;
    c.prepare(a);
    EXPECT_EQ(a.call([] {
        EXPECT_EQ(OVRIBoot2Mount(), -1);
        EXPECT_TRUE(MountsAt("/tmp/bootmnt").empty());
        EXPECT_TRUE(MountsAt("/tmp/elsewhere").empty());
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(OVRIBoot2Umount(), 0);
        EXPECT_EQ(SemValue(), 1);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
    EXPECT_TRUE(LoggedLine(a, c.message));
    if (FileExists(a.hostPath(kFlag))) {
        EXPECT_EQ(a.readFile(kFlag)[0], '0');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BootMountFailed,
    ::testing::Values(
        FailedMountCase{"no file system of either type",
                        [](sandbox::Appliance &a) { a.addLoopDevice("/dev/ovriboot2", 4 << 20, ""); },
                        "boot/boot_lock(#): failed to mount boot device /dev/ovriboot2 /tmp/bootmnt (errno:#)"},
        FailedMountCase{"no reference count in this kernel",
                        [](sandbox::Appliance &a) {
                            a.addLoopDevice("/dev/ovriboot2", 4 << 20, "ext2");
                            a.remove(kFlag);
                        },
                        "boot/boot_lock(#): failed to open /proc/sys/kernel/ovri_install_flag"}),
    testcase::ByRowName());

// A boot partition's file system as a power cut or a holder left it, and
// what a mount does with it: whether it checks it first and how (the
// e2fsck calls, in order), whether it mounts it, and whether its owner says
// that the partition was repaired. A mounted partition is renamed onto
// afterwards, as every writer of the partition does.
struct RepairCase {
    const char *name;
    void (*damage)(sandbox::Appliance &);
    std::vector<std::string> checks;
    bool mounted;
    bool repaired;
    const char *message;  // a pattern of a logged line, or null
};

class BootRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(BootRepair, ADamagedFileSystemIsRepairedBeforeItIsMounted)
{
    const RepairCase &c = GetParam();
    BootAppliance b;
    b.a.writeFileOnDevice("/dev/ovriboot2", "/victim", "a file the cut hit");
    testsupport::RecordChecks(b.a);
    c.damage(b.a);

    EXPECT_EQ(b.a.call([&c] {
        ovri::boot::Mount m = ovri::boot::MountPartition(ovri::boot::Partition::kSecond);
        EXPECT_EQ(static_cast<bool>(m), c.mounted);
        EXPECT_EQ(m.repaired(), c.repaired);
        if (m) {
            EXPECT_EQ(Which("/tmp/bootmnt"), "boot2");
            for (const char *name : {"/tmp/bootmnt/victim", "/tmp/bootmnt/which"}) {
                const std::string temp = std::string(name) + ".new";
                std::ofstream(temp) << "new";
                EXPECT_EQ(rename(temp.c_str(), name), 0) << name << ": " << strerror(errno);
            }
        }
        m.unmount();
        EXPECT_TRUE(MountsAt("/tmp/bootmnt").empty());
        EXPECT_EQ(SemValue(), 1);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);

    EXPECT_EQ(testsupport::CheckCalls(b.a), c.checks);
    if (c.mounted) {
        EXPECT_EQ(testsupport::CheckReadOnly(b.a, "/dev/ovriboot2"), 0) << "the file system is not clean";
    }
    if (c.message) {
        EXPECT_TRUE(LoggedLine(b.a, c.message)) << c.message;
    }
    if (c.checks.empty()) {
        for (const sandbox::SyslogLine &l : b.a.syslog()) {
            EXPECT_EQ(l.text.find("e2fsck"), std::string::npos) << l.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BootRepair,
    ::testing::Values(
        RepairCase{"clean", [](sandbox::Appliance &) {}, {}, true, false, nullptr},
        RepairCase{"not cleanly unmounted",
                   [](sandbox::Appliance &a) { testsupport::Debugfs(a, "/dev/ovriboot2", "set_super_value state 0\n"); },
                   {"-p -- /dev/ovriboot2"},
                   true,
                   true,
                   "boot/boot_lock(#): /dev/ovriboot2 repaired (e2fsck: 1)"},
        RepairCase{"errors recorded",
                   [](sandbox::Appliance &a) { testsupport::Debugfs(a, "/dev/ovriboot2", "set_super_value state 3\n"); },
                   {"-p -- /dev/ovriboot2"},
                   true,
                   false,
                   "boot/boot_lock(#): /dev/ovriboot2 checked; nothing to repair"},
        RepairCase{"name left on a freed inode",
                   [](sandbox::Appliance &a) { testsupport::LeaveNameOnFreedInode(a, "/dev/ovriboot2", "/victim"); },
                   {"-p -- /dev/ovriboot2"},
                   true,
                   true,
                   "boot/boot_lock(#): /dev/ovriboot2 repaired (e2fsck: 1)"},
        RepairCase{"block claimed twice",
                   [](sandbox::Appliance &a) {
                       testsupport::LeaveBlockClaimedTwice(a, "/dev/ovriboot2", "/victim", "/which");
                   },
                   {"-p -- /dev/ovriboot2", "-y -- /dev/ovriboot2"},
                   true,
                   true,
                   "boot/boot_lock(#): /dev/ovriboot2 needs more than preening; repairing it with -y"},
        // What -y cannot correct stays: the partition is not mounted.
        RepairCase{"errors left after answering yes",
                   [](sandbox::Appliance &a) {
                       testsupport::LeaveBlockClaimedTwice(a, "/dev/ovriboot2", "/victim", "/which");
                       testsupport::LeaveErrorsAfterYes(a);
                   },
                   {"-p -- /dev/ovriboot2", "-y -- /dev/ovriboot2"},
                   false,
                   false,
                   "boot/boot_lock(#): /dev/ovriboot2 cannot be repaired (e2fsck: 4)"},
        RepairCase{"beyond repair",
                   [](sandbox::Appliance &a) { testsupport::LeaveBeyondRepair(a, "/dev/ovriboot2"); },
                   {"-p -- /dev/ovriboot2", "-y -- /dev/ovriboot2"},
                   false,
                   false,
                   "boot/boot_lock(#): failed to mount boot device /dev/ovriboot2 /tmp/bootmnt: its file system "
                   "cannot be repaired"},
        // A mounted ext2 file system reads as not cleanly unmounted on the
        // disk: a check would repair it under the kernel's feet.
        RepairCase{"mounted elsewhere",
                   [](sandbox::Appliance &a) { a.mountDevice("/dev/ovriboot2", "/mnt/held", "ext2"); },
                   {},
                   false,
                   false,
                   nullptr}),
    testcase::ByRowName());

// The owner of a mount under the lock: leaving its scope, being moved over
// or unmounted gives the partition and the lock back exactly once, whichever
// way the caller leaves.
TEST(BootMountOwner, EveryWayOutUnmountsAndGivesTheLockBackOnce)
{
    BootAppliance b;
    EXPECT_EQ(b.a.call([] {
        using ovri::boot::MountPartition;
        using ovri::boot::Partition;
        auto givenBack = [](const char *what) {
            SCOPED_TRACE(what);
            EXPECT_TRUE(MountsAt("/tmp/bootmnt").empty());
            EXPECT_EQ(SemValue(), 1);
            EXPECT_EQ(InstallFlag(), '0');
        };
        {
            ovri::boot::Mount m = MountPartition(Partition::kSecond);
            EXPECT_TRUE(m);
            EXPECT_EQ(Which("/tmp/bootmnt"), "boot2");
            EXPECT_EQ(SemValue(), 0);
        }
        givenBack("scope left");
        {
            ovri::boot::Mount moved = MountPartition(Partition::kFirst);
            ovri::boot::Mount holder = std::move(moved);
            EXPECT_FALSE(moved);
            {
                ovri::boot::Mount gone = std::move(moved);
            }
            EXPECT_EQ(Which("/tmp/bootmnt"), "boot1");
            EXPECT_EQ(SemValue(), 0);
            // A second mount while one is held is refused, and the held one
            // stays; a remount unmounts first.
            ovri::boot::Mount second = MountPartition(Partition::kSecond);
            EXPECT_FALSE(second);
            EXPECT_EQ(Which("/tmp/bootmnt"), "boot1");
            EXPECT_EQ(holder.unmount(), 0);
            givenBack("unmounted");
            holder = MountPartition(Partition::kSecond);
            EXPECT_EQ(Which("/tmp/bootmnt"), "boot2");
            EXPECT_EQ(MountsAt("/tmp/bootmnt").size(), 1u);
            EXPECT_EQ(SemValue(), 0);
        }
        givenBack("unmounted, then scope left");
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
}

// A mount still held under the lock after its owner let go of it (here one
// made without an owner) is given back through an owner of what was left
// behind; with nothing left behind that owner's unmount is harmless.
TEST(BootMountOwner, WhatWasLeftBehindIsGivenBack)
{
    BootAppliance b;
    EXPECT_EQ(b.a.call([] {
        using ovri::boot::Partition;
        EXPECT_EQ(OVRIBoot1Mount(), 0);
        ovri::boot::Mount left = ovri::boot::MountLeftBehind(Partition::kFirst);
        EXPECT_FALSE(left);
        EXPECT_EQ(Which("/tmp/bootmnt"), "boot1");
        EXPECT_EQ(left.unmount(), 0);
        EXPECT_TRUE(MountsAt("/tmp/bootmnt").empty());
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(InstallFlag(), '0');

        EXPECT_EQ(ovri::boot::MountLeftBehind(Partition::kFirst).unmount(), 0);
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(InstallFlag(), '0');
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
}

TEST(BootMountOwner, AFailedMountLeavesNothingToGiveBack)
{
    sandbox::Appliance a;
    a.addLoopDevice("/dev/ovriboot2", 4 << 20, "");
    EXPECT_EQ(a.call([] {
        {
            ovri::boot::Mount m = ovri::boot::MountPartition(ovri::boot::Partition::kSecond);
            EXPECT_FALSE(m);
            EXPECT_EQ(SemValue(), 1);
        }
        EXPECT_EQ(SemValue(), 1);
        EXPECT_TRUE(MountsAt("/tmp/bootmnt").empty());
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
}

}  // namespace
