// The system device and the partition query, inside the appliance sandbox:
// the settings file decides the device, a real loop device stands at
// "/dev/md0", and the partition tool's stand-in prints the listing a case
// gives it.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/sandbox/appliance.h"
#include "tests/support/case_rows.h"
#include "tests/support/log_match.h"
#include "tests/system/hw_test_support.h"

namespace {

struct SysDeviceCase {
    const char *name;
    const char *settings;  // "" for none at all
    int size;
    const char *path;
};

using testcase::PrintTo;

class DiskSysDevicePathModel : public ::testing::TestWithParam<SysDeviceCase> {};

// Each row sets up the settings file, or removes it, before the call. The lambda then runs inside
// the sandbox, and its 1 or 0 becomes the result of a.call, so a failed check inside also fails
// the outer EXPECT_EQ.
TEST_P(DiskSysDevicePathModel, RaidModelsUseTheArrayOthersTheFirstDisk)
{
    const SysDeviceCase &c = GetParam();
    sandbox::Appliance a;
    // An empty settings string means the file must be absent, not present and empty, so the
    // no-file default is what gets tested.
    if (*c.settings) {
        a.writeFile("/etc.defaults/ovriinfo.conf", c.settings);
    } else {
        a.remove("/etc.defaults/ovriinfo.conf");
    }
    EXPECT_EQ(a.call([&] {
        // The buffer is filled with 'z' first. That way, the expected strings also show where the
        // function stopped writing and put its terminator.
        char path[32];
        memset(path, 'z', sizeof(path));
        EXPECT_EQ(OVRIDiskSysDevicePathGet(path, c.size), 0);
        EXPECT_STREQ(path, c.path);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
}

// Quoted "yes" and capital YES both pick /dev/md0, while "no" and a missing file pick /dev/sda1.
// The size counts the terminator: with 5 bytes, "/dev/sda1" becomes "/dev" (4 characters and NUL),
// and with 4 bytes "/dev/md0" becomes "/de".
INSTANTIATE_TEST_SUITE_P(
    Table, DiskSysDevicePathModel,
    ::testing::Values(SysDeviceCase{"raid quoted yes", "supportraid=\"yes\"\n", 32, "/dev/md0"},
                      SysDeviceCase{"raid in capitals", "supportraid=YES\n", 32, "/dev/md0"},
                      SysDeviceCase{"raid quoted no", "supportraid=\"no\"\n", 32, "/dev/sda1"},
                      SysDeviceCase{"no settings file", "", 32, "/dev/sda1"},
                      SysDeviceCase{"first disk cut to the buffer", "", 5, "/dev"},
                      SysDeviceCase{"array cut to the buffer", "supportraid=yes\n", 4, "/de"}),
    testcase::ByRowName());

// A null buffer or a zero length returns -1 and leaves the caller's buffer as it was. In the
// expected log text, '#' stands where the source line number goes.
TEST(DiskSysDevicePath, NoBufferIsRefusedWithItsMessage)
{
    sandbox::Appliance a;
    EXPECT_EQ(a.call([] {
        char path[32] = "untouched";
        EXPECT_EQ(OVRIDiskSysDevicePathGet(nullptr, 32), -1);
        EXPECT_EQ(OVRIDiskSysDevicePathGet(path, 0), -1);
        EXPECT_STREQ(path, "untouched");
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
    EXPECT_TRUE(logmatch::LoggedLine(
        a, "disk/disk_sys_device_path_get:# out put szDevPath can not be NULL and path length can't be zero"));
}

// A real 24 MiB loop device (24 << 20 bytes) sits at /dev/md0. Opening the returned name and
// asking BLKGETSIZE64 proves the path names that device and not just a string.
TEST(DiskSysDevicePath, TheArrayItNamesAnswersItsSize)
{
    sandbox::Appliance a;
    a.writeFile("/etc.defaults/ovriinfo.conf", "supportraid=yes\n");
    a.addLoopDevice("/dev/md0", 24 << 20, "");
    EXPECT_EQ(a.call([] {
        char path[32];
        EXPECT_EQ(OVRIDiskSysDevicePathGet(path, sizeof(path)), 0);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        uint64_t bytes = 0;
        EXPECT_EQ(ioctl(fd, BLKGETSIZE64, &bytes), 0);
        EXPECT_EQ(bytes, 24u << 20);
        close(fd);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
}

TEST(DiskPartitionInfo, ReadsStartSizeAndTypeOrFailsWithoutTouchingThem)
{
    sandbox::Appliance a;
    a.writeFile("/etc/standins/sfdisk/sda",
                "/dev/sda1 2048 4982527 4980480 fd Linux raid autodetect\n"
                "/dev/sda2 100\t299  200 83 Linux\n"
                "/dev/sda3 100 299 200 83\n"
                "/dev/sda4 1O0 299 200 83 Linux\n"
                "/dev/sda5 100 299 2x0 83 Linux\n"
                "/dev/sda6 100 299 200 8g Linux\n"
                "/dev/sda7 100 299 99999999999999999999999 83 Linux\n"
                "/dev/sda8 100 299\n"
                "/dev/sda10 -100 299 200 83 Linux\n"
                "/dev/sda11 100 299 -200 83 Linux\n");
    EXPECT_EQ(a.call([] {
        // The size column is the expected return value. Any negative value means failure, and then
        // start and type must keep their sentinel values.
        const struct {
            int number;
            const char *disk;
            int64_t size;
            uint64_t start;
            uint64_t type;
        } cases[] = {
            {1, "sda", 4980480, 2048, 0xfd},
            {2, "/dev/sda", 200, 100, 0x83},
            {3, "sda", -1, 0, 0},   // nothing after the type
            {4, "sda", -1, 0, 0},   // start not a number
            {5, "sda", -1, 0, 0},   // size not a number
            {6, "sda", -1, 0, 0},   // type not hexadecimal
            {7, "sda", -1, 0, 0},   // size out of range
            {8, "sda", -1, 0, 0},   // line ends early
            {9, "sda", -1, 0, 0},   // no such partition: the tool fails
            {10, "sda", -1, 0, 0},  // negative start
            {11, "sda", -1, 0, 0},  // negative size
            {1, "sdb", -1, 0, 0},   // no such disk
            {0, "sda", -1, 0, 0},
            {1, nullptr, -1, 0, 0},
        };
        // The open descriptor count is compared after every call, on success and failure alike, so
        // no call may leave the tool's output open.
        const int fds = hwtest::OpenFds();
        for (const auto &c : cases) {
            SCOPED_TRACE(c.number);
            // Sentinel 7 in both outputs shows that a failing call writes neither of them.
            uint64_t start = 7;
            uint64_t type = 7;
            EXPECT_EQ(OVRIDiskPartitionInfoGet(c.number, c.disk, &start, &type), c.size);
            EXPECT_EQ(start, c.size < 0 ? 7 : c.start);
            EXPECT_EQ(type, c.size < 0 ? 7 : c.type);
            EXPECT_EQ(hwtest::OpenFds(), fds);
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
    // The tool ran only for the calls that could name a partition.
    const std::string calls = a.readFile("/var/log/standins/sfdisk.calls");
    EXPECT_NE(calls.find("-l -uS -N2 /dev/sda\n"), std::string::npos);
    EXPECT_EQ(calls.find("-N0"), std::string::npos);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 12);
}

}  // namespace
