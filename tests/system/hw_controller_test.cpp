// The hardware-control device, the serial line, the flash geometry and the
// hardware version, inside the appliance sandbox. The device requests are
// answered by the hardware stand-in, preloaded into this very test program
// run again inside the appliance: the product's own open and ioctl run
// unchanged, and the stand-in records the bytes they sent.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/sandbox/appliance.h"
#include "tests/sandbox/rerun_inside.h"
#include "tests/support/case_rows.h"
#include "tests/support/log_match.h"
#include "tests/system/hw_test_support.h"

namespace {

using logmatch::LoggedLine;
using testcase::PrintTo;

// kStandin comes from the build and is checked before each rerun; kRecords is where the preloaded
// library logs each request inside the appliance, read back by Records.
constexpr const char *kStandin = OVRI_HW_STANDIN;
constexpr const char *kRecords = "/tmp/hw-standin.log";

// Set in the copy of this program that runs inside the appliance with the
// stand-in preloaded; the test then plays its part in there.
bool InPreloadedRun()
{
    // Only the variable's presence matters; any value counts.
    return getenv("OVRI_HW_TEST_RUN") != nullptr;
}

// Runs the current test again inside the appliance with the stand-in
// preloaded, and expects its part to pass there.
void RunPreloaded(sandbox::Appliance &a, std::map<std::string, std::string> env = {})
{
    // Stops with a hint when the preloaded library has not been built, instead of failing inside
    // the rerun.
    ASSERT_EQ(access(kStandin, R_OK), 0) << kStandin << ": build the target ovri_hw_standin";
    // env is taken by value, so a caller's extra variables (TZ, OVRI_HW_FAIL, OVRI_HW_MTD, ...)
    // travel with these three, which overwrite any same-named entry.
    env["LD_PRELOAD"] = sandbox::kHwStandinLib;
    env["OVRI_HW_LOG"] = kRecords;
    env["OVRI_HW_TEST_RUN"] = "1";
    sandbox::rerunCurrentTestInside(a, std::move(env), 60);
}

// One parsed log line: device path, request number and the bytes passed with it.
struct Record {
    std::string path;
    unsigned long request;
    std::vector<uint8_t> bytes;
};

// Each line reads "path request hex", both numbers in base 16; "0a1b" gives bytes {0x0a, 0x1b},
// and an odd last digit is dropped because the loop needs i + 1 < size. With no log file the
// result is empty, which is how the tests see that no request was made.
std::vector<Record> Records(sandbox::Appliance &a)
{
    std::vector<Record> records;
    if (!a.exists(kRecords)) {
        return records;
    }
    std::istringstream in(a.readFile(kRecords));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Record r;
        std::string request, hex;
        words >> r.path >> request >> hex;
        r.request = strtoul(request.c_str(), nullptr, 16);
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            r.bytes.push_back(static_cast<uint8_t>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        }
        records.push_back(r);
    }
    return records;
}

// The sizeof(T) bytes of the object as stored, for comparing with what the device received.
template <typename T>
std::vector<uint8_t> BytesOf(const T &value)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&value);
    return {p, p + sizeof(value)};
}

// The expected control-device command: zeroed, then code and length set and data copied in, so
// bytes past data.size() stay zero; length is set apart from data, so 200 can go with 127 bytes.
BIOS_CMD Command(int64_t code, int64_t length, const std::string &data = "")
{
    BIOS_CMD cmd = {};
    cmd.code = code;
    cmd.length = length;
    memcpy(cmd.data, data.data(), data.size());
    return cmd;
}

// The hardware-control device as the sandbox can have it: a node of a real
// character driver, which the stand-in answers for.
void AddControlDevice(sandbox::Appliance &a)
{
    // A real character device node, so open succeeds; the preloaded library answers the ioctls.
    a.addDeviceNode("/dev/ovribios", S_IFCHR | 0600, makedev(1, 3));
}

// Three entries in local time as {minute, hour, weekday bits}; the zone rows give what each
// becomes in UTC.
AUTO_POWER_ON LocalSchedule()
{
    AUTO_POWER_ON s = {};
    s.count = 3;
    s.enabled = 1;
    // 10:15 is 4:45 UTC at 5:30 east, the same day, so the bits stay 0x04.
    s.entries[0] = {15, 10, 0x04};
    // 03:00 at 5:30 east is 21:30 the day before, so bit 0 moves to bit 6: 0x01 becomes 0x40.
    s.entries[1] = {0, 3, 0x01};
    // 22:30 four hours west is 02:30 the next day, so 0x41 rotates to 0x03: bit 6 wraps to bit 0
    // and bit 0 moves to bit 1.
    s.entries[2] = {30, 22, 0x41};
    return s;
}

struct ZoneCase {
    const char *name;
    const char *tz;
    AUTO_POWER_ON_ENTRY utc[3];
};

class HwPowerOnZone : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(HwPowerOnZone, ScheduleReachesTheDeviceInUtcWithItsWeekdays)
{
    // The rerun only makes the call; the bytes are checked from outside through the records. An
    // unchanged descriptor count shows the device was closed again.
    if (InPreloadedRun()) {
        const AUTO_POWER_ON schedule = LocalSchedule();
        const int fds = hwtest::OpenFds();
        EXPECT_EQ(OVRIExternalAutoPowerOnHWSet(&schedule), 0);
        EXPECT_EQ(hwtest::OpenFds(), fds);
        return;
    }
    const ZoneCase &z = GetParam();
    sandbox::Appliance a;
    AddControlDevice(a);
    // TZ reaches the rerun through its environment, so the library converts to UTC in that zone.
    RunPreloaded(a, {{"TZ", z.tz}});

    AUTO_POWER_ON expected = {};
    expected.count = 3;
    expected.enabled = 1;
    std::copy(std::begin(z.utc), std::end(z.utc), expected.entries);
    const std::vector<Record> records = Records(a);
    // Exactly two requests, in order: the converted schedule on one request number, then command
    // 0x5700 with no data on the command request.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].path, "/dev/ovribios");
    EXPECT_EQ(records[0].request, 0xc1344b13ul);
    EXPECT_EQ(records[0].bytes, BytesOf(expected));
    EXPECT_EQ(records[1].request, 0xc0904b01ul);
    EXPECT_EQ(records[1].bytes, BytesOf(Command(0x5700, 0)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HwPowerOnZone,
    ::testing::Values(
        // 5:30 east of UTC: back over midnight into the day before.
        ZoneCase{"east of UTC", "IST-5:30", {{45, 4, 0x04}, {30, 21, 0x40}, {0, 17, 0x41}}},
        // 4 hours west with daylight saving in force all year: on into the
        // day after, bit 6 wrapping to bit 0.
        ZoneCase{"west of UTC with daylight saving", "EST5EDT,0/0,J365/25",
                 {{15, 14, 0x04}, {0, 7, 0x01}, {30, 2, 0x03}}},
        ZoneCase{"UTC", "UTC0", {{15, 10, 0x04}, {0, 3, 0x01}, {30, 22, 0x41}}}),
    testcase::ByRowName());

TEST(HwPowerOn, DisabledScheduleGoesOutAsGiven)
{
    // Built before the branch so both processes hold the same schedule; the outer part compares
    // the sent bytes with it.
    AUTO_POWER_ON schedule = LocalSchedule();
    schedule.enabled = 0;
    schedule.count = 2;
    if (InPreloadedRun()) {
        EXPECT_EQ(OVRIExternalAutoPowerOnHWSet(&schedule), 0);
        return;
    }
    sandbox::Appliance a;
    AddControlDevice(a);
    RunPreloaded(a, {{"TZ", "IST-5:30"}});
    const std::vector<Record> records = Records(a);
    ASSERT_EQ(records.size(), 2u);
    // Disabled, the schedule goes out unconverted even under IST-5:30, count 2 included, followed
    // by command 0x5701 instead of 0x5700.
    EXPECT_EQ(records[0].bytes, BytesOf(schedule));
    EXPECT_EQ(records[1].bytes, BytesOf(Command(0x5701, 0)));
}

// In the rerun the row's name chooses which field is spoilt, so the names must match the chain of
// strcmp calls.
struct RefusedCase {
    const char *name;
    bool refused;       // refused before the device is asked
    bool device;        // the control device node exists
    const char *fail;   // requests the stand-in fails
    size_t requests;    // requests the device saw
};

class HwPowerOnRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(HwPowerOnRefused, RefusedOrFailedSchedulesSendNoCommand)
{
    const RefusedCase &c = GetParam();
    if (InPreloadedRun()) {
        AUTO_POWER_ON schedule = LocalSchedule();
        if (strcmp(c.name, "count") == 0) {
            // Each spoilt value is the first one out of range: one entry past the maximum, minute
            // 60, hour 24.
            schedule.count = AUTO_POWER_ON_MAX + 1;
        } else if (strcmp(c.name, "minute") == 0) {
            schedule.entries[1].minute = 60;
        } else if (strcmp(c.name, "hour") == 0) {
            schedule.entries[2].hour = 24;
        }
        OLIBCErrorSet(0, nullptr, 0);
        const int fds = hwtest::OpenFds();
        EXPECT_EQ(OVRIExternalAutoPowerOnHWSet(strcmp(c.name, "null") == 0 ? nullptr : &schedule), -1);
        EXPECT_EQ(hwtest::OpenFds(), fds);
        // Refused rows set BAD_PARAMETER with the function's file name; a missing device or failed
        // request still returns -1 but leaves the code cleared to 0.
        EXPECT_EQ(OLIBCErrorGetCode(), c.refused ? OLIBC_ERR_BAD_PARAMETER : 0);
        if (c.refused) {
            EXPECT_STREQ(OLIBCErrorGetFile(), "external/external_auto_power_on_hw_set");
        }
        return;
    }
    sandbox::Appliance a;
    if (c.device) {
        AddControlDevice(a);
    }
    // OVRI_HW_FAIL names, in hex, requests the preloaded library must fail; failing the schedule
    // request leaves one record and no command after it.
    RunPreloaded(a, {{"OVRI_HW_FAIL", c.fail}});
    EXPECT_EQ(Records(a).size(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(Table, HwPowerOnRefused,
                         ::testing::Values(RefusedCase{"null", true, true, "", 0},
                                           RefusedCase{"count", true, true, "", 0},
                                           RefusedCase{"minute", true, true, "", 0},
                                           RefusedCase{"hour", true, true, "", 0},
                                           RefusedCase{"no device", false, false, "", 0},
                                           RefusedCase{"request fails", false, true, "c1344b13", 1}),
                         testcase::ByRowName());

TEST(HwCommand, ControlDeviceTakesTheCodeLengthAndPaddedData)
{
    if (InPreloadedRun()) {
        EXPECT_EQ(OVRIUartCmdWrite(0x5204, 5, "hello"), 0);
        EXPECT_EQ(OVRIUartCmdWrite(0x5100, 0, nullptr), 0);
        const std::string longer(200, 'x');
        EXPECT_EQ(OVRIUartCmdWrite(0x4002, 200, longer.c_str()), 0);
        // Nothing is sent for a negative length; data without its bytes is
        // refused.
        EXPECT_EQ(OVRIUartCmdWrite(0x5204, -1, "hello"), 0);
        EXPECT_EQ(OVRIUartCmdWrite(0x5204, 5, nullptr), -1);
        return;
    }
    sandbox::Appliance a;
    AddControlDevice(a);
    RunPreloaded(a);
    const std::vector<Record> records = Records(a);
    // Only the three accepted calls reached the device.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].bytes, BytesOf(Command(0x5204, 5, "hello")));
    EXPECT_EQ(records[1].bytes, BytesOf(Command(0x5100, 0)));
    // The length field keeps 200 while only 127 bytes of data are carried; the rest of the data
    // stays zero.
    EXPECT_EQ(records[2].bytes, BytesOf(Command(0x4002, 200, std::string(127, 'x'))));
    for (const Record &r : records) {
        EXPECT_EQ(r.request, 0xc0904b01ul);
    }
}

struct DeviceErrorCase {
    const char *name;
    void (*prepare)(sandbox::Appliance &);
    int err;
};

class HwCommandDeviceError : public ::testing::TestWithParam<DeviceErrorCase> {};

TEST_P(HwCommandDeviceError, ControlDeviceErrorsAreTheDevicesOwn)
{
    const DeviceErrorCase &c = GetParam();
    if (InPreloadedRun()) {
        const int fds = hwtest::OpenFds();
        errno = 0;
        // The error is the device's own errno: ENOENT when the node is missing, ENOTTY when a
        // regular file gets the ioctl; the descriptor count shows it is closed on failure too.
        EXPECT_EQ(OVRIUartCmdWrite(0x5700, 0, nullptr), -1);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(hwtest::OpenFds(), fds);
        return;
    }
    sandbox::Appliance a;
    c.prepare(a);
    RunPreloaded(a);
    // Neither row leaves a record.
    EXPECT_TRUE(Records(a).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HwCommandDeviceError,
    ::testing::Values(DeviceErrorCase{"missing node", [](sandbox::Appliance &) {}, ENOENT},
                      DeviceErrorCase{"regular file",
                                      [](sandbox::Appliance &a) { a.writeFile("/dev/ovribios", ""); }, ENOTTY}),
    testcase::ByRowName());

// The serial line: a pseudo-terminal of a private devpts instance, its
// peer at "/dev/ttyS1".
struct SerialLine {
    int master = -1;
    SerialLine()
    {
        mkdir("/dev/pts", 0755);
        // A new devpts instance gives the test its own pseudo-terminal numbering; ptmxmode=0666
        // lets its ptmx be opened.
        if (mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0600") != 0) {
            ADD_FAILURE() << "devpts: " << strerror(errno);
            return;
        }
        master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
        int unlock = 0;
        int number = -1;
        // TIOCSPTLCK with 0 unlocks the peer so it can be opened; TIOCGPTN gives its number for
        // the "/dev/ttyS1" link.
        if (master < 0 || ioctl(master, TIOCSPTLCK, &unlock) != 0 || ioctl(master, TIOCGPTN, &number) != 0) {
            ADD_FAILURE() << "pseudo-terminal: " << strerror(errno);
            return;
        }
        // Removes an earlier link, which would make symlink fail with EEXIST.
        unlink("/dev/ttyS1");
        EXPECT_EQ(symlink(("/dev/pts/" + std::to_string(number)).c_str(), "/dev/ttyS1"), 0);
        // Kept open here, so that the line does not hang up between commands.
        peer = open("/dev/ttyS1", O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~SerialLine()
    {
        close(peer);
        close(master);
    }
    // Sleeps 50 ms before each check and stops at the first check with nothing pending, so output
    // must start within 50 ms of the command, and bytes later than that are left for the next
    // Drain.
    std::string Drain()
    {
        std::string got;
        char buf[64];
        for (;;) {
            struct timespec pause = {0, 50 * 1000 * 1000};
            nanosleep(&pause, nullptr);
            int pending = 0;
            if (ioctl(master, FIONREAD, &pending) != 0 || pending == 0) {
                return got;
            }
            const ssize_t n = read(master, buf, sizeof(buf));
            if (n <= 0) {
                return got;
            }
            got.append(buf, n);
        }
    }
    // The open peer also serves tcgetattr when the line's settings are checked.
    int peer = -1;
};

TEST(HwCommand, SerialLineSendsEachCodesBytesRawAt9600)
{
    sandbox::Appliance a;
    // supportuart2 sends commands over the serial line instead of the control device; the quoted
    // and unquoted forms are both accepted.
    a.writeFile("/etc.defaults/ovriinfo.conf", "supportuart2=\"yes\"\n");
    EXPECT_EQ(a.call([] {
        SerialLine line;
        // Picks up ADD_FAILURE from the SerialLine constructor, so no commands go to a line that
        // was never set up.
        if (::testing::Test::HasFailure()) {
            return 1;
        }
        const struct {
            int code;
            std::string bytes;
        } cases[] = {
            {0x5700, "s"},   {0x5701, "r"},   {0x4002, "4"},   {0x5101, "@"},  {0x5201, ":"},
            {0x5205, "LA1"}, {0x5207, "LA3"}, {0x5800, "u"},   {0x1034, "8"},  {0x0834, "8"},
            {0x1100, ";"},   {0x0900, ";"},   {0x9999, std::string(1, '\0')},
        };
        const int fds = hwtest::OpenFds();
        for (const auto &c : cases) {
            SCOPED_TRACE(::testing::Message() << std::hex << c.code);
            // The data plays no part on this line.
            EXPECT_EQ(OVRIUartCmdWrite(c.code, 3, "abc"), 0);
            EXPECT_EQ(line.Drain(), c.bytes);
        }
        EXPECT_EQ(OVRIUartCmdWrite(0x5700, -1, "abc"), 0);
        EXPECT_EQ(OVRIUartCmdWrite(0x5700, 5, nullptr), -1);
        // Neither the negative length nor the null data wrote anything to the line.
        EXPECT_EQ(line.Drain(), "");

        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(OVRIUartCmdWrite(0x5301, 0, nullptr), 0);
        // 0x5301 takes at least 1200 ms before returning; steady_clock keeps wall-clock changes
        // out of the measurement.
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1200));
        EXPECT_EQ(line.Drain(), "3");
        // The count was taken after SerialLine opened its descriptors, so equality shows each
        // command closed the line it opened.
        EXPECT_EQ(hwtest::OpenFds(), fds);

        // The line is left at 9600 baud, 8 data bits, one stop bit, no parity and every local flag
        // cleared.
        struct termios tio = {};
        EXPECT_EQ(tcgetattr(line.peer, &tio), 0);
        EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
        EXPECT_EQ(tio.c_cflag & (CSIZE | CSTOPB | PARENB), static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_lflag, 0u);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
}

TEST(HwCommand, SerialLineThatCannotBeOpenedFails)
{
    sandbox::Appliance a;
    a.writeFile("/etc.defaults/ovriinfo.conf", "supportuart2=yes\n");
    // No "/dev/ttyS1" exists in this appliance, so opening it fails with ENOENT and the call
    // returns -1.
    EXPECT_EQ(a.call([] { return OVRIUartCmdWrite(0x5700, 0, nullptr) == -1 ? 0 : 1; }), 0);
    EXPECT_TRUE(a.logged("open uart2 error, error=(2)No such file or directory"));
}

TEST(HwMtd, FlashGeometryComesFromTheDevice)
{
    if (InPreloadedRun()) {
        struct mtd_info_user info;
        // Filling with 0xa5 shows any field the call leaves unset.
        memset(&info, 0xa5, sizeof(info));
        EXPECT_EQ(OVRIMTDGetDeviceInfo("/dev/mtd0", &info, sizeof(info)), 0);
        EXPECT_EQ(info.type, MTD_NORFLASH);
        EXPECT_EQ(info.size, 8u << 20);
        EXPECT_EQ(info.erasesize, 128u << 10);

        // The record is zeroed over the caller's whole size first.
        struct {
            struct mtd_info_user info;
            uint8_t tail[8];
        } bigger;
        memset(&bigger, 0xa5, sizeof(bigger));
        // The size passed covers the tail as well; the whole range is zeroed first, so the last
        // tail byte reads 0 though only the record part is filled.
        EXPECT_EQ(OVRIMTDGetDeviceInfo("/dev/mtd0", &bigger.info, sizeof(bigger)), 0);
        EXPECT_EQ(bigger.tail[7], 0);

        // Each failure's message is looked for by the test outside.
        const struct {
            const char *device;
            unsigned size;
        } failures[] = {{nullptr, 32}, {"/dev/mtd0", 31}, {"/dev/mtd9", 32}, {"/dev/mtd1", 32}};
        for (const auto &f : failures) {
            SCOPED_TRACE(f.size);
            EXPECT_EQ(OVRIMTDGetDeviceInfo(f.device, &info, f.size), -1);
        }
        return;
    }
    sandbox::Appliance a;
    a.addDeviceNode("/dev/mtd0", S_IFCHR | 0600, makedev(1, 3));
    a.writeFile("/dev/mtd1", "");
    // 0x800000 is 8 << 20 and 0x20000 is 128 << 10, the size and erasesize the rerun expects.
    RunPreloaded(a, {{"OVRI_HW_MTD", "3:0xc00:0x800000:0x20000:1:0"}});
    for (const char *message : {"OVRIMTDGetDeviceInfo(#): parameter error",
                                "OVRIMTDGetDeviceInfo(#): fail to open mtd device, errno = 2",
                                "OVRIMTDGetDeviceInfo(#): fail to get mtd size, errno = 25"}) {
        EXPECT_TRUE(LoggedLine(a, message)) << message;
    }
    const std::vector<Record> records = Records(a);
    // Only the two successful calls on "/dev/mtd0" made a request.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].path, "/dev/mtd0");
    EXPECT_EQ(records[0].request, 0x80204d01ul);
}

TEST(HwStandin, ClockAnswersTheSetTime)
{
    if (InPreloadedRun()) {
        int fd = open("/dev/ovribios", O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        uint8_t clock[7];
        memset(clock, 0xff, sizeof(clock));
        // The 7-byte clock read gives seconds, minutes and hours first: "23:58:45" comes back as
        // 45, 58, 23 over the 0xff fill.
        EXPECT_EQ(ioctl(fd, 0xC0074B05, clock), 0);
        EXPECT_EQ(clock[0], 45);
        EXPECT_EQ(clock[1], 58);
        EXPECT_EQ(clock[2], 23);
        close(fd);
        return;
    }
    sandbox::Appliance a;
    AddControlDevice(a);
    RunPreloaded(a, {{"OVRI_HW_CLOCK", "23:58:45"}});
    // The single record is the clock read itself.
    ASSERT_EQ(Records(a).size(), 1u);
}

struct HwVersionCase {
    const char *name;
    const char *kernelFile;
    int size;
    int result;
    const char *version;
};

class HwVersionModel : public ::testing::TestWithParam<HwVersionCase> {};

TEST_P(HwVersionModel, ModelStringWithoutBuildSuffixOrLineEnd)
{
    const HwVersionCase &c = GetParam();
    sandbox::Options options;
    options.hwVersion = "";
    sandbox::Appliance a(options);
    a.writeFile("/proc/sys/kernel/ovri_hw_version", c.kernelFile);
    EXPECT_EQ(a.call([&] {
        char buf[64];
        // Filled with 'z' without a NUL, so the string compare passes only if the call wrote a
        // terminated result; the empty-file row shows an empty string is written even on failure.
        memset(buf, 'z', sizeof(buf));
        EXPECT_EQ(OVRIHWVersionGet(buf, c.size), c.result);
        EXPECT_STREQ(buf, c.version);
        EXPECT_EQ(OVRIHWVersionGet(nullptr, 64), -1);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
}

// A size of 5 keeps 4 characters and the NUL, "DS18"; the suffix from "-j" on and the line end are
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, HwVersionModel,
    ::testing::Values(HwVersionCase{"build suffix and line end", "DS1821+-j-2023\n", 64, 0, "DS1821+"},
                      HwVersionCase{"line end", "DS1821+\n", 64, 0, "DS1821+"},
                      HwVersionCase{"model alone", "DS1821+", 64, 0, "DS1821+"},
                      HwVersionCase{"cut to the buffer", "DS1821+-j\n", 5, 0, "DS18"},
                      HwVersionCase{"empty kernel file", "", 64, -1, ""}),
    testcase::ByRowName());

TEST(HwVersion, NoKernelFileIsAFailure)
{
    sandbox::Appliance a;
    // With the file gone the call fails without touching the buffer, unlike the empty-file row.
    a.remove("/proc/sys/kernel/ovri_hw_version");
    EXPECT_EQ(a.call([] {
        char buf[64] = "untouched";
        EXPECT_EQ(OVRIHWVersionGet(buf, sizeof(buf)), -1);
        EXPECT_STREQ(buf, "untouched");
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
}

}  // namespace
