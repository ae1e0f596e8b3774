// The checks that a patch fits the system, in a throwaway appliance: the
// version path with its floors, the room on the system partition (a real
// loop device as the RAID array, the partition tool's stand-in otherwise),
// the room for the packages on volumes of exact free sizes, the mount of the
// system partition at "/tmpRoot", and whole runs of the product updater
// that stop in the analysis.
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ccc/ccc.h"
#include "tests/support/case_rows.h"
#include "tests/sandbox/appliance.h"
#include "tests/support/log_match.h"
#include "updater/updater_analyze.h"
#include "updater/updater_run_state.h"

namespace {

// What the cluster's preparation answers in this program.
int gPrepareResult = 0;

}  // namespace

// Defined at global scope with external linkage, outside the anonymous namespace, so the updater's
// call to CCCHostUpgradePrepare reaches this one and returns whatever gPrepareResult holds.
int CCCHostUpgradePrepare(void)
{
    return gPrepareResult;
}

namespace {

using logmatch::UpdateLog;

constexpr char kPatchDir[] = "/volume1/patch";
constexpr char kProgram[] = "/volume1/patch/updater";
// The file the user interface reads; Message() returns kNone when it does not exist.
constexpr char kMessageFile[] = "/tmp/update.message";
// A marker that cannot equal any file content, an empty file included.
const std::string kNone = "(none)";
constexpr char kUnique[] = "ovri_x86_64_ds0000";
constexpr char kSystemTooSmall[] =
    "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default.";

// Turns the test's failure state into the callable's return for Appliance::call, which the callers
// expect to be 0.
int Verdict()
{
    return ::testing::Test::HasFailure() ? 1 : 0;
}

// Key edits of a case: a value replaces the key's line, nullopt removes it.
using Edits = std::map<std::string, std::optional<std::string>>;
using KeyLines = std::vector<std::pair<std::string, std::string>>;

// The patch's VERSION keys; the extract sizes are compared in KiB, so 1024 plus the 10240 KiB
// margin fits the 16384 KiB array that the analysis cases build.
const KeyLines kPatchVersion = {
    {"unique", kUnique},      {"majorversion", "7"},       {"minorversion", "2"},
    {"buildphase", "1"},      {"productversion", "7.2"},   {"buildnumber", "42300"},
    {"extractsize", "1024"},  {"packageextractsize", "1000"}, {"indexdbextractsize", "10"},
    {"ovrihdpackimgextractsize", "20"},
};
// Version 7.1 build 42218, older than the patch's 7.2 build 42300, so an unedited pair passes the
// version check.
const KeyLines kSystemVersion = {
    {"majorversion", "7"}, {"minorversion", "1"}, {"productversion", "7.1"}, {"buildphase", "3"},
    {"buildnumber", "42218"},
};
// With supportraid "yes" the system-partition size is asked of the array; NonRaidAppliance edits
// it to "no".
const KeyLines kSystemInfo = {{"unique", kUnique}, {"os_name", "QOR"}, {"supportraid", "yes"}};

// Writes key="value" lines in the order of lines; an edit with a value replaces the value, one
// with nullopt drops the line, and edit keys not in lines are ignored. KeyFile(kSystemInfo,
// {{"supportraid", "no"}}) gives unique, os_name and supportraid="no".
std::string KeyFile(const KeyLines &lines, const Edits &edits = {})
{
    std::string text;
    for (const auto &[key, value] : lines) {
        auto edit = edits.find(key);
        if (edit == edits.end()) {
            text += key + "=\"" + value + "\"\n";
        } else if (edit->second) {
            text += key + "=\"" + *edit->second + "\"\n";
        }
    }
    return text;
}

// Defaults are an initrd, no replaced tools and a 16 MiB volume; network-install cases pass initrd
// false, the partition-table cases turn standIns on, and cases that build their own devices pass 0
// bytes.
sandbox::Options Appliance(bool initrd = true, bool standIns = false, uint64_t volumeBytes = 16ull << 20)
{
    sandbox::Options o;
    o.initrd = initrd;
    o.standIns = standIns;
    o.volumeBytes = volumeBytes;
    return o;
}

// What this unit logged while fn ran in the appliance, without the
// "updater:<line> " prefix; every such line is at error priority.
std::vector<std::string> CallLogs(sandbox::Appliance &a, const std::function<int()> &fn)
{
    // Only syslog lines added after this point are returned, filtered to error priority; the
    // callable must return 0, so a failed check inside also fails here.
    size_t before = a.syslog().size();
    EXPECT_EQ(a.call(fn), 0);
    return logmatch::Messages(a, before, LOG_ERR);
}

// The message file as the user interface would read it, or kNone.
std::string Message(sandbox::Appliance &a)
{
    return a.exists(kMessageFile) ? a.readFile(kMessageFile) : kNone;
}

std::string ExtraMsg(const std::string &text)
{
    // One key line of the message file, as the tests expect it.
    return "extramsg=\"" + text + "\"\n";
}

// Runs one operation in the appliance: its result and exactly the lines
// this unit logged for it.
void ExpectCall(sandbox::Appliance &a, const std::function<int()> &op, int result,
                const std::vector<std::string> &logs)
{
    // The result is checked inside the appliance; the logs are compared as a whole list, so an
    // extra or a missing line fails.
    std::vector<std::string> got = CallLogs(a, [&] {
        EXPECT_EQ(op(), result);
        return Verdict();
    });
    EXPECT_EQ(got, logs);
}

// Mount entries at the mount point, in the order the table lists them, as
// "<device> <type>"; read inside the appliance.
std::vector<std::string> MountsAt(const std::string &mountPoint)
{
    std::vector<std::string> entries;
    std::ifstream in("/proc/mounts");
    // The second field must equal the mount point exactly; lines for other points are skipped, and
    // stacked mounts come out oldest first.
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string dev, dir, type;
        words >> dev >> dir >> type;
        if (dir == mountPoint) {
            entries.push_back(dev + " " + type);
        }
    }
    return entries;
}

// ---------------------------------------------------------------------------
// Dotted versions.

TEST(VersionStringCompare, Table)
{
    // Components compare as numbers, so 1.2 is below 1.10; a longer version is greater unless its
    // extra part is a bare '.', which counts 0; the names alpha, beta and rc, in any letter case,
    // count below 0 in that order; a null argument gives 0.
    const struct {
        const char *first;
        const char *second;
        int result;
    } cases[] = {
        {"1.2", "1.10", -1},
        {"1.0", "1", 1},
        {"1", "1.0", -1},
        {"1.alpha", "1.0", -1},
        {"1.beta", "1.rc", -1},
        {"1.RC", "1.Beta", 1},
        {"1.rc", "1", 1},  // the first goes on where the second has no '.'
        {"6.2", "6.2", 0},
        {"6.2.1", "6.2", 1},
        {"6.2.", "6.2", 0},
        {"6.2.", "6.2.1", -1},   // a '.' with nothing after it counts 0
        {"6.2.", "6.2.0", 0},
        {"6.2.1", "6.2.", 1},
        {"6.10.0", "6.9.9", 1},
        {"7.0-1234", "7.0-999", 0},  // a component's number ends at its first non-digit
        {"7.rc1", "7.0", 0},         // only the exact names count below 0
        {"", "1", -1},
        {"1", "", 1},
        {"", "", 0},
        {nullptr, "1", 0},
        {"1", nullptr, 0},
        // Only the first 31 characters take part.
        {"1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.19", "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.18", 0},
        {"1.1.1.1.1.1.1.1.1.1.1.1.1.1.12", "1.1.1.1.1.1.1.1.1.1.1.1.1.1.11", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(UPDTVersionStringCompare(c.first, c.second), c.result)
            << (c.first ? c.first : "(null)") << " against " << (c.second ? c.second : "(null)");
    }
}

// ---------------------------------------------------------------------------
// The cluster preparation's exit code.

TEST(CccErrorCode, MapsThePreparationsResults)
{
    // gPrepareResult is global, so each row sets it just before the call: 0 and 1 give 0, 2 gives
    // 56, 3 gives 58, and 4, 5 and negatives give 57.
    const struct {
        int prepare;
        int code;
    } cases[] = {{0, 0}, {1, 0}, {2, 56}, {3, 58}, {4, 57}, {5, 57}, {-1, 57}, {-3, 57}};
    for (const auto &c : cases) {
        gPrepareResult = c.prepare;
        EXPECT_EQ(UPDTCccErrorCode(), c.code) << "preparation " << c.prepare;
    }
}

// ---------------------------------------------------------------------------
// The version path.

struct Side {
    int32_t major;
    int32_t minor;
    int32_t build;
    const char *product;
};

// The version field is major * 100 + minor % 100, so 7.1 gives 701, the figure logged as
// orgQORVersion; the system's buildphase is 3 and the patch's 1.
SYSTEM_VERSION_INFO SystemRecord(const Side &s)
{
    SYSTEM_VERSION_INFO r = {};
    r.majorversion = s.major;
    r.minorversion = s.minor;
    r.version = s.major * 100 + s.minor % 100;
    r.buildnumber = s.build;
    r.buildphase = 3;
    snprintf(r.productversion, sizeof(r.productversion), "%s", s.product);
    snprintf(r.unique, sizeof(r.unique), "%s", kUnique);
    snprintf(r.os_name, sizeof(r.os_name), "%s", "QOR");
    return r;
}

// Built like SystemRecord, without os_name, so the two sides differ only where a row makes them
// differ.
PATCH_VERSION_INFO PatchRecord(const Side &s)
{
    PATCH_VERSION_INFO r = {};
    r.majorversion = s.major;
    r.minorversion = s.minor;
    r.version = s.major * 100 + s.minor % 100;
    r.buildnumber = s.build;
    r.buildphase = 1;
    snprintf(r.productversion, sizeof(r.productversion), "%s", s.product);
    snprintf(r.unique, sizeof(r.unique), "%s", kUnique);
    return r;
}

struct VersionCase {
    const char *name;
    Side system;
    Side patch;
    int net;
    int onDisk;
    int err;              // 0: allowed
    const char *message;  // text of "extramsg", nullptr: the file is not written
    // The one error line the check logs for the row.
    std::string log;
    const char *updateLine;  // the line the update log gains, nullptr: none
};

using testcase::PrintTo;

// A major version of 1 on either side is refused with 13 before any floor. Without a network
// install, a system at build 7320 or below is refused with 20 and the 6.0-7321 sentence, while
// 7321 passes; older versions get their own sentence by orgQORVersion: 200 to 2.1, 201 and 402 to
// 4.3, 403 and 499 to 5.0, and 500 below build 5565 to 5.2-5565. Equal builds give 10 except on a
// network install; an older patch gives 10 everywhere.
std::vector<VersionCase> VersionCases()
{
    const Side current = {7, 1, 42218, "7.1"};
    const Side patch = {7, 2, 42300, "7.2"};
    const std::string allowed = "orgBuildNumber = 42218, newBuildNumber=42300";
    const char *upgrade = "Upgrade from version 7.1.42218 to version 7.2.42300";
    const char *to6 = "Please upgrade to QOR 6.0-7321 first.";
    return {
        {"newer build", current, patch, 0, 0, 0, nullptr, allowed, upgrade},
        {"system major 1", {1, 5, 42000, "1.5"}, patch, 0, 0, 13, nullptr, "orgMajorVersion=1, patch version: 7",
         nullptr},
        {"patch major 1 on a network install", current, {1, 0, 42300, "1.0"}, 1, 0, 13, nullptr,
         "orgMajorVersion=7, patch version: 1", nullptr},
        {"major 1 comes before the floor", {1, 0, 7000, "1.0"}, patch, 0, 0, 13, nullptr,
         "orgMajorVersion=1, patch version: 7", nullptr},
        {"floor build", {7, 1, 7320, "7.1"}, patch, 0, 0, 20, to6, "orgQORVersion=701", nullptr},
        {"floor on a check on disk", {7, 1, 7320, "7.1"}, patch, 0, 1, 20, to6, "orgQORVersion=701", nullptr},
        {"first build above the floor", {7, 1, 7321, "7.1"}, patch, 0, 0, 0, nullptr,
         "orgBuildNumber = 7321, newBuildNumber=42300", "Upgrade from version 7.1.7321 to version 7.2.42300"},
        {"no floor on a network install", {7, 1, 7320, "7.1"}, patch, 1, 0, 0, nullptr,
         "orgBuildNumber = 7320, newBuildNumber=42300", "Upgrade from version 7.1.7320 to version 7.2.42300"},
        {"version 200", {2, 0, 3000, "2.0"}, patch, 0, 0, 20, "Please upgrade to QOR 2.1 first.",
         "orgQORVersion=200", nullptr},
        {"version 201", {2, 1, 3000, "2.1"}, patch, 0, 0, 20, "Please upgrade to QOR 4.3 first.",
         "orgQORVersion=201", nullptr},
        {"version 402", {4, 2, 4000, "4.2"}, patch, 0, 0, 20, "Please upgrade to QOR 4.3 first.",
         "orgQORVersion=402", nullptr},
        {"version 403", {4, 3, 4000, "4.3"}, patch, 0, 0, 20, "Please upgrade to QOR 5.0 first.",
         "orgQORVersion=403", nullptr},
        {"version 499", {4, 99, 5000, "4.99"}, patch, 0, 0, 20, "Please upgrade to QOR 5.0 first.",
         "orgQORVersion=499", nullptr},
        {"version 500, build 5564", {5, 0, 5564, "5.0"}, patch, 0, 0, 20, "Please upgrade to QOR 5.2-5565 first.",
         "orgQORVersion=500", nullptr},
        {"version 500, build 5565", {5, 0, 5565, "5.0"}, patch, 0, 0, 20, to6, "orgQORVersion=500", nullptr},
        {"equal builds", {7, 1, 42300, "7.1"}, patch, 0, 0, 10, nullptr,
         "orgBuildNumber = 42300, newBuildNumber=42300", nullptr},
        {"equal builds on a network install", {7, 1, 42300, "7.1"}, patch, 1, 0, 0, nullptr,
         "orgBuildNumber = 42300, newBuildNumber=42300", "Upgrade from version 7.1.42300 to version 7.2.42300"},
        {"equal builds on disk", {7, 1, 42300, "7.1"}, patch, 1, 1, 0, nullptr,
         "orgBuildNumber = 42300, newBuildNumber=42300", "Upgrade from version 7.1.42300 to version 7.2.42300"},
        {"older patch on a network install", {7, 1, 42301, "7.1"}, patch, 1, 1, 10, nullptr,
         "orgBuildNumber = 42301, newBuildNumber=42300", nullptr},
        {"system without product version", {7, 1, 42218, ""}, patch, 0, 0, 0, nullptr, allowed,
         "Upgrade from version 7.1.3.42218 to version 7.2.42300"},
    };
}

class VersionCheckPath : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionCheckPath, AllowsOrRefusesWithItsCodeMessageAndLogs)
{
    const VersionCase &c = GetParam();
    sandbox::Appliance a(Appliance(true, false, 0));
    // The update log is read before and after, and the lines already there are cut off, so only
    // what this check appended is compared.
    std::vector<std::string> logBefore = UpdateLog(a);
    std::vector<std::string> logs = CallLogs(a, [&] {
        SYSTEM_VERSION_INFO system = SystemRecord(c.system);
        PATCH_VERSION_INFO patch = PatchRecord(c.patch);
        // err starts at -77, so allowed rows show it is left unwritten.
        int err = -77;
        EXPECT_EQ(UPDTVersionCheck(&system, &patch, c.net, c.onDisk, &err), c.err == 0 ? 0 : -1);
        EXPECT_EQ(err, c.err == 0 ? -77 : c.err);
        return Verdict();
    });
    EXPECT_EQ(logs, std::vector<std::string>{c.log});
    EXPECT_EQ(Message(a), c.message ? ExtraMsg(c.message) : kNone);
    std::vector<std::string> added = UpdateLog(a);
    added.erase(added.begin(), added.begin() + static_cast<long>(logBefore.size()));
    EXPECT_EQ(added, c.updateLine ? std::vector<std::string>{c.updateLine} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, VersionCheckPath, ::testing::ValuesIn(VersionCases()),
                         testcase::ByRowName());

TEST(VersionCheck, NullRecordsAreRefusedWithoutAnErrorCode)
{
    sandbox::Appliance a(Appliance(true, false, 0));
    std::vector<std::string> logs = CallLogs(a, [] {
        SYSTEM_VERSION_INFO system = SystemRecord({7, 1, 42218, "7.1"});
        PATCH_VERSION_INFO patch = PatchRecord({7, 2, 42300, "7.2"});
        int err = -77;
        EXPECT_EQ(UPDTVersionCheck(nullptr, &patch, 0, 0, &err), -1);
        EXPECT_EQ(UPDTVersionCheck(&system, nullptr, 0, 0, &err), -1);
        EXPECT_EQ(UPDTVersionCheck(&system, &patch, 0, 0, nullptr), -1);
        EXPECT_EQ(err, -77);
        return Verdict();
    });
    // Each of the three null arguments logs "bad parameters", writes no error code and adds
    // nothing to the update log.
    EXPECT_EQ(logs, std::vector<std::string>(3, "bad parameters"));
    EXPECT_TRUE(UpdateLog(a).empty());
}

// A system at the floor build refused with its sentence (20): the lines
// this unit logged.
std::vector<std::string> FloorRefusalLogs(sandbox::Appliance &a)
{
    // Build 7320 is at the floor, so this refuses with 20 and writes its sentence to the message
    // file.
    return CallLogs(a, [] {
        SYSTEM_VERSION_INFO system = SystemRecord({7, 1, 7320, "7.1"});
        PATCH_VERSION_INFO patch = PatchRecord({7, 2, 42300, "7.2"});
        int err = 0;
        EXPECT_EQ(UPDTVersionCheck(&system, &patch, 0, 0, &err), -1);
        EXPECT_EQ(err, 20);
        return Verdict();
    });
}

// The sentence goes into root's own message file: what stood under its name
// in "/tmp" before, put there by anyone, is neither followed nor kept.
struct PlantedMessageCase {
    std::string name;
    std::function<void(sandbox::Appliance &)> plant;
};

class PlantedMessageFile : public ::testing::TestWithParam<PlantedMessageCase> {};

TEST_P(PlantedMessageFile, IsReplacedByRootsOwn)
{
    sandbox::Appliance a(Appliance(true, false, 0));
    GetParam().plant(a);
    std::vector<std::string> logs = FloorRefusalLogs(a);
    EXPECT_EQ(logs, std::vector<std::string>{"orgQORVersion=701"});
    struct stat st;
    // lstat on the host side looks at the path itself, never a link's target: it must be a regular
    // file owned by root with one link, so no symlink, folder or hard link shared with another
    // file survives.
    ASSERT_EQ(lstat(a.hostPath(kMessageFile).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    const std::string text = Message(a);
    // No planted text remains, and the sentence was written.
    EXPECT_EQ(text.find("planted"), std::string::npos) << text;
    EXPECT_NE(text.find("extramsg=\""), std::string::npos) << text;
    // The symlink's target was never created, and a root file hard-linked at the path keeps its
    // content.
    EXPECT_FALSE(a.exists("/etc/planted"));
    if (a.exists("/tmp/root-file")) {
        EXPECT_EQ(a.readFile("/tmp/root-file"), "planted=\"root\"\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedMessageFile,
    ::testing::Values(
        PlantedMessageCase{"link", [](sandbox::Appliance &a) { a.symlink("/etc/planted", kMessageFile); }},
        PlantedMessageCase{"users file",
                           [](sandbox::Appliance &a) {
                               // A world-writable file owned by uid 1000 at the message path.
                               a.writeFile(kMessageFile, "planted=\"user\"\n", 0666, 1000, 1000);
                           }},
        PlantedMessageCase{"empty folder", [](sandbox::Appliance &a) { a.makeDir(kMessageFile); }},
        PlantedMessageCase{"users folder with a file",
                           [](sandbox::Appliance &a) {
                               a.makeDir(kMessageFile, 0777, 1000, 1000);
                               a.writeFile(std::string(kMessageFile) + "/mine", "planted\n", 0644, 1000, 1000);
                           }},
        PlantedMessageCase{"hard link to a root file",
                           [](sandbox::Appliance &a) {
                               a.writeFile("/tmp/root-file", "planted=\"root\"\n");
                               // link(2) on the host paths makes /tmp/root-file and the message
                               // path one inode with two links.
                               ASSERT_EQ(link(a.hostPath("/tmp/root-file").c_str(), a.hostPath(kMessageFile).c_str()),
                                         0);
                           }}),
    testcase::ByRowName());

// ---------------------------------------------------------------------------
// Room on the system partition.

// The partition tool's listing of "/dev/sda" with partition 1 of the given
// size and partition 3 at the given start; 0 leaves the partition out.
std::string SdaListing(int64_t sda1Sectors, uint64_t sda3Start)
{
    // Fields are device, start, end, sectors and type: partition 1 starts at 2048 and ends at 2048
    // + n - 1, partition 2 is fixed and partition 3 always ends at 9999999; SdaListing(530082, 0)
    // lists partitions 1 and 2 only.
    std::string text;
    if (sda1Sectors > 0) {
        text += "/dev/sda1 2048 " + std::to_string(2048 + sda1Sectors - 1) + " " + std::to_string(sda1Sectors) +
                " fd Linux raid autodetect\n";
    }
    text += "/dev/sda2 2000000 2100000 100001 fd Linux raid autodetect\n";
    if (sda3Start > 0) {
        text += "/dev/sda3 " + std::to_string(sda3Start) + " 9999999 " + std::to_string(9999999 - sda3Start + 1) +
                " fd Linux raid autodetect\n";
    }
    return text;
}

std::unique_ptr<sandbox::Appliance> NonRaidAppliance()
{
    // standIns is on so that each case's listing of "/dev/sda" is what the check reads, and
    // supportraid "no" sends it there instead of to the array.
    auto a = std::make_unique<sandbox::Appliance>(Appliance(true, true, 0));
    a->writeFile("/etc.defaults/ovriinfo.conf", KeyFile(kSystemInfo, {{"supportraid", "no"}}));
    return a;
}

TEST(SystemPartitionResizable, StartOfPartition3AndTheTwoSizes)
{
    // Partition 3 must start at 1333332 or later and partition 1 must have exactly 530082 or
    // 273042 sectors: a low start logs its value, a missing partition 3 logs the failed lookup,
    // and a size of another count fails without a log.
    const struct {
        uint64_t sda3Start;  // 0: no partition 3
        int64_t sectors;
        int result;
        std::vector<std::string> logs;
    } cases[] = {
        {1333332, 530082, 1, {}},
        {1333332, 273042, 1, {}},
        {1333332, 530083, 0, {}},
        {1333332, 265041, 0, {}},
        {1333331, 530082, 0, {"System Partition is not resizeable. (1333331)"}},
        {2048, 273042, 0, {"System Partition is not resizeable. (2048)"}},
        {0, 530082, 0, {"RCPartitionConfigs(/dev/sda3) failed"}},
    };
    // One appliance serves every row; each row rewrites the listing before its call.
    auto a = NonRaidAppliance();
    for (const auto &c : cases) {
        SCOPED_TRACE("partition 3 at " + std::to_string(c.sda3Start) + ", size " + std::to_string(c.sectors));
        a->writeFile("/etc/standins/sfdisk/sda", SdaListing(530082, c.sda3Start));
        ExpectCall(*a, [&] { return UPDTSystemPartitionResizable(c.sectors); }, c.result, c.logs);
    }
}

TEST(SystemPartitionSizeCheck, DiskModelsCountPartition1OrTheResizedSize)
{
    // The check needs the extract size plus 10240 KiB. If partition 1 can be resized the room
    // counted is 361431 KiB, else its own size, 530082 sectors / 2 = 265041 KiB. Extract 361431 -
    // 10240 fits exactly; one KiB more logs "(361431 < 361432)". A low or missing partition 3 only
    // logs and falls back to 265041.
    const struct {
        const char *what;
        int64_t sda1;
        uint64_t sda3Start;
        int64_t extract;
        int result;
        std::vector<std::string> logs;
    } cases[] = {
        {"resizable: exactly room", 530082, 1333332, 361431 - 10240, 1, {}},
        {"resizable: one KiB short", 530082, 1333332, 361431 - 10239, 0,
         {"System Partition is not sufficient. (361431 < 361432)"}},
        {"the other resizable size", 273042, 1333332, 361431 - 10240, 1, {}},
        {"partition 3 too low: half the sectors", 530082, 1333331, 265041 - 10240, 1,
         {"System Partition is not resizeable. (1333331)"}},
        {"partition 3 too low: one KiB short", 530082, 1333331, 265041 - 10239, 0,
         {"System Partition is not resizeable. (1333331)", "System Partition is not sufficient. (265041 < 265042)"}},
        {"size not resizable", 530083, 1333332, 265041 - 10240, 1, {}},
        {"no partition 3", 530082, 0, 265041 - 10240, 1, {"RCPartitionConfigs(/dev/sda3) failed"}},
        {"no partition 1", 0, 1333332, 0, 0, {"RCPartitionConfigs(/dev/sda1) failed"}},
        // A size that would wrap below the margin passes nothing.
        {"negative extract size", 530082, 1333332, -1, 0, {"System Partition is not sufficient. (extract size -1)"}},
        {"extract size at the 64-bit limit", 530082, 1333332, INT64_MAX, 0,
         {"System Partition is not sufficient. (extract size 9223372036854775807)"}},
    };
    auto a = NonRaidAppliance();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        a->writeFile("/etc/standins/sfdisk/sda", SdaListing(c.sda1, c.sda3Start));
        ExpectCall(*a, [&] { return UPDTSystemPartitionSizeCheck(c.extract); }, c.result, c.logs);
    }
}

struct RaidCase {
    const char *name;
    std::function<void(sandbox::Appliance &)> setup;
    int64_t extract;
    int result;
    std::vector<std::string> logs;
};

class SystemPartitionSizeCheckRaid : public ::testing::TestWithParam<RaidCase> {};

TEST_P(SystemPartitionSizeCheckRaid, ModelsAskTheArraysSize)
{
    const RaidCase &c = GetParam();
    sandbox::Appliance a(Appliance(true, false, 0));
    // The rows' array is 16 << 20 bytes, 16384 KiB, so an extract of 6144 plus the 10240 KiB
    // margin fits exactly and 6145 logs "(16384 < 16385)".
    c.setup(a);
    ExpectCall(a, [&] { return UPDTSystemPartitionSizeCheck(c.extract); }, c.result, c.logs);
}

// Without /dev/md0 the open fails; a regular file there opens but its size ioctl fails.
INSTANTIATE_TEST_SUITE_P(
    Table, SystemPartitionSizeCheckRaid,
    ::testing::Values(
        RaidCase{"exactly room", [](sandbox::Appliance &a) { a.addLoopDevice("/dev/md0", 16 << 20, ""); },
                 16384 - 10240, 1, {}},
        RaidCase{"one KiB short", [](sandbox::Appliance &a) { a.addLoopDevice("/dev/md0", 16 << 20, ""); },
                 16384 - 10239, 0, {"System Partition is not sufficient. (16384 < 16385)"}},
        RaidCase{"no array", [](sandbox::Appliance &) {}, 0, 0, {"Failed to open [/dev/md0]"}},
        RaidCase{"not a block device", [](sandbox::Appliance &a) { a.writeFile("/dev/md0", "not an array"); }, 0, 0,
                 {"Failed to ioctl get size [BLKGETSIZE64]"}}),
    testcase::ByRowName());

// ---------------------------------------------------------------------------
// Room for the packages.

// Free KiB of a mounted file system as the check counts them.
uint64_t FreeKiB(const char *mountPoint)
{
    // Blocks available to unprivileged users times the block size, shifted right by 10 into KiB; a
    // failed statfs adds a failure and gives 0.
    struct statfs st;
    if (statfs(mountPoint, &st) != 0) {
        ADD_FAILURE() << "statfs " << mountPoint;
        return 0;
    }
    return (static_cast<uint64_t>(st.f_bsize) * st.f_bavail) >> 10;
}

// Appends KiB blocks of data to a file and makes sure they are allocated.
void AppendKiB(const std::string &path, uint64_t kib)
{
    // O_APPEND lets repeated calls grow the same file; an ASSERT here returns only from this
    // helper.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    std::string block(1024, 'p');
    for (uint64_t i = 0; i < kib; ++i) {
        ASSERT_EQ(write(fd, block.data(), block.size()), 1024) << path;
    }
    // Makes the blocks allocated before the next statfs reads the free space.
    EXPECT_EQ(fsync(fd), 0);
    close(fd);
}

// Fills an ext2 volume of 1 KiB blocks inside the appliance until exactly
// kib KiB are free: one large file first, whose indirect blocks take a few
// more than its data, then single blocks into files of at most 12 blocks,
// which need no indirect block, few enough that the folder keeps one block.
void FillToFreeKiB(const char *mountPoint, uint64_t kib)
{
    struct statfs st;
    ASSERT_EQ(statfs(mountPoint, &st), 0);
    ASSERT_EQ(st.f_bsize, 1024) << "the volume must count in 1 KiB blocks";
    uint64_t now = FreeKiB(mountPoint);
    // Needs 200 KiB of headroom: the large file leaves 100 KiB above the target for its indirect
    // blocks and the rest is closed 1 KiB at a time. With 8000 KiB free and a target of 2001,
    // "fill" gets 5899 KiB, then single blocks follow until 2001 remain.
    ASSERT_GE(now, kib + 200) << mountPoint;
    AppendKiB(std::string(mountPoint) + "/fill", now - kib - 100);
    // At most 20 files of 12 blocks, 240 KiB in all, each loop stopping as soon as the target is
    // reached.
    for (int file = 0; FreeKiB(mountPoint) > kib && file < 20; ++file) {
        std::string path = std::string(mountPoint) + "/fine" + std::to_string(file);
        for (int block = 0; block < 12 && FreeKiB(mountPoint) > kib; ++block) {
            AppendKiB(path, 1);
        }
    }
    ASSERT_EQ(FreeKiB(mountPoint), kib) << mountPoint;
}

// A volume for the package-room cases: an ext2 file system with exactly
// this much free, or a large tmpfs (freeKiB 0).
struct Volume {
    std::string mountPoint;
    uint64_t freeKiB;
};

void MountVolumes(sandbox::Appliance &a, const std::vector<Volume> &volumes)
{
    int n = 0;
    for (const Volume &v : volumes) {
        // freeKiB 0 gives a 64 MiB tmpfs; any other value a numbered 8 MiB ext2 loop device,
        // /dev/vol1, /dev/vol2 and so on, filled later inside the appliance call.
        if (v.freeKiB == 0) {
            a.mountTmpfs(v.mountPoint, 64ull << 20);
        } else {
            std::string dev = "/dev/vol" + std::to_string(++n);
            a.addLoopDevice(dev, 8ull << 20, "ext2");
            a.mountDevice(dev, v.mountPoint, "ext2");
        }
    }
}

struct PackageCase {
    const char *name;
    std::vector<Volume> volumes;
    int64_t packages;
    int result;
    std::string message;
    std::vector<std::string> logs;
};

std::vector<PackageCase> PackageCases()
{
    const std::string find1 = "[CheckPackageSize] Find [1] internal volume, external volume count= [0]";
    const std::string find2 = "[CheckPackageSize] Find [2] internal volume, external volume count= [0]";
    const std::string findUsb = "[CheckPackageSize] Find [2] internal volume, external volume count= [1]";
    const std::string pass = "CheckPackageSize, err=0";
    const std::string fail = "CheckPackageSize, err=-1";
    // The figure is twice the packages in whole MiB plus one: 2 * 1000 = 2000 KiB, 2000 / 1024 =
    // 1, plus 1 gives 2.00; 2 * 1536 = 3072 gives 3 + 1 = 4.00.
    const std::string short2 =
        ExtraMsg("Insufficient capacity for update. Please make sure the volume has at least 2.00 MB available.");
    // An internal volume must have more than twice the packages free: 2000 fails and 2001 passes,
    // and one volume with room is enough; USB and SATA volumes are not counted, and with no
    // internal volume the check passes without its Find line.
    return {
        {"exactly twice free", {{"/volume1", 2000}}, 1000, -1, short2, {find1, fail}},
        {"one KiB more", {{"/volume1", 2001}}, 1000, 0, kNone, {find1, pass}},
        {"the figure is whole MiB plus one", {{"/volume1", 2001}}, 1536, -1,
         ExtraMsg("Insufficient capacity for update. Please make sure the volume has at least 4.00 MB available."),
         {find1, fail}},
        {"a later volume has room", {{"/volume1", 2000}, {"/volume2", 2001}}, 1000, 0, kNone, {find2, pass}},
        {"a USB volume does not count", {{"/volume1", 2000}, {"/volumeUSB1/usbshare", 0}}, 1000, -1, short2,
         {findUsb, fail}},
        {"only a USB volume", {{"/volumeUSB1/usbshare", 0}}, 1000, 0, kNone, {pass}},
        {"only a SATA volume", {{"/volumeSATA1/satashare", 0}}, 1000, 0, kNone, {pass}},
        {"no volume at all", {}, 1000, 0, kNone, {pass}},
    };
}

class CheckPackageSizeRoom : public ::testing::TestWithParam<PackageCase> {};

TEST_P(CheckPackageSizeRoom, NeedsMoreThanTwiceThePackagesOnAnInternalVolume)
{
    const PackageCase &c = GetParam();
    sandbox::Appliance a(Appliance(true, false, 0));
    MountVolumes(a, c.volumes);
    std::vector<std::string> logs = CallLogs(a, [&] {
        for (const Volume &v : c.volumes) {
            // Only the ext2 volumes are filled, inside the appliance where they are mounted; tmpfs
            // volumes keep their room.
            if (v.freeKiB != 0) {
                FillToFreeKiB(v.mountPoint.c_str(), v.freeKiB);
            }
        }
        PATCH_VERSION_INFO patch = PatchRecord({7, 2, 42300, "7.2"});
        patch.packageextractsize = c.packages;
        EXPECT_EQ(CheckPackageSize(&patch), c.result);
        return Verdict();
    });
    EXPECT_EQ(logs, c.logs);
    EXPECT_EQ(Message(a), c.message);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckPackageSizeRoom, ::testing::ValuesIn(PackageCases()),
                         testcase::ByRowName());

// ---------------------------------------------------------------------------
// The system partition at "/tmpRoot".

TEST(MountRootPartition, MountsOnceAndOnTopOfAnotherDevice)
{
    sandbox::Appliance a(Appliance(true, false, 0));
    a.addLoopDevice("/dev/md0", 8 << 20, "ext2");
    std::vector<std::string> logs = CallLogs(a, [] {
        // A second mount of the same device returns 0, logs "already mounted" and leaves a single
        // entry.
        EXPECT_EQ(UPDTMountRootPartition("/dev/md0"), 0);
        EXPECT_EQ(MountsAt("/tmpRoot"), std::vector<std::string>{"/dev/md0 ext2"});
        EXPECT_EQ(UPDTMountRootPartition("/dev/md0"), 0);
        EXPECT_EQ(MountsAt("/tmpRoot"), std::vector<std::string>{"/dev/md0 ext2"});
        return Verdict();
    });
    EXPECT_EQ(logs, std::vector<std::string>{"already mounted. dev=/dev/md0, path=/tmpRoot"});

    // A tmpfs placed at "/tmpRoot" from outside: the device is then mounted on top with no log, so
    // "already mounted" needs the same device, not just any mount.
    a.mountTmpfs("/tmpRoot", 1 << 20);
    logs = CallLogs(a, [] {
        EXPECT_EQ(UPDTMountRootPartition("/dev/md0"), 0);
        EXPECT_EQ(MountsAt("/tmpRoot"), (std::vector<std::string>{"tmpfs tmpfs", "/dev/md0 ext2"}));
        return Verdict();
    });
    EXPECT_TRUE(logs.empty());
}

TEST(MountRootPartition, FailuresGiveTheCommandsExitStatus)
{
    sandbox::Appliance a(Appliance(true, false, 0));
    a.addLoopDevice("/dev/md0", 8 << 20, "");
    std::vector<std::string> logs = CallLogs(a, [] {
        // mount's own status for a device it cannot mount
        EXPECT_EQ(UPDTMountRootPartition("/dev/md0"), 32);
        EXPECT_TRUE(MountsAt("/tmpRoot").empty());
        return Verdict();
    });
    EXPECT_EQ(logs, std::vector<std::string>{"mount root partition failed. devPath=/dev/md0, path=/tmpRoot"});

    // A regular file where the folder belongs makes the folder step fail: 1 and its log line.
    a.remove("/tmpRoot");
    a.writeFile("/tmpRoot", "a file where the folder belongs");
    logs = CallLogs(a, [] {
        EXPECT_EQ(UPDTMountRootPartition("/dev/md0"), 1);
        return Verdict();
    });
    EXPECT_EQ(logs, std::vector<std::string>{"fail to make directory :/tmpRoot"});
}

TEST(MountRootPartition, TheDeviceIsOneArgumentNeverAnOptionOrShellWords)
{
    sandbox::Appliance a(Appliance(true, false, 0));
    a.addLoopDevice("/dev/md0", 8 << 20, "ext2");
    // Each string must reach mount as a single device argument: an option-like one is not taken as
    // an option, a space does not split it and a ';' runs no second command, so /tmp/owned never
    // appears and nothing is left mounted.
    EXPECT_EQ(a.call([] {
        // As an option, "-V" would print mount's version and report success.
        EXPECT_NE(UPDTMountRootPartition("-V"), 0);
        EXPECT_NE(UPDTMountRootPartition("/dev/md0 /tmp"), 0);
        EXPECT_NE(UPDTMountRootPartition("/dev/md0;touch /tmp/owned"), 0);
        EXPECT_NE(access("/tmp/owned", F_OK), 0);
        EXPECT_TRUE(MountsAt("/tmpRoot").empty());
        return Verdict();
    }), 0);
}

// ---------------------------------------------------------------------------
// The analysis, called in the appliance.

// An appliance with the patch's "VERSION" in kPatchDir and a RAID array of
// 16 MiB at "/dev/md0" (an ext2 file system when it may hold a system).
struct AnalyzeCase {
    const char *name = "";
    bool net = false;
    Edits patch = {};
    Edits system = {};
    std::string arrayFs = "ext2";               // "" raw, "none" no array at all
    std::optional<Edits> disk = std::nullopt;   // the system on the array, edits of the running one's
    // UPDTAnalyze's return: 0 when allowed, otherwise the error code seen in the rows.
    int result = 0;
    std::string message = kNone;
    std::vector<std::string> logsInclude = {};
    bool preMountTmpRoot = false;               // a tmpfs sits at "/tmpRoot" before the call
};

// Order: the array first, then the patch's and the running system's VERSION, then the system on
// the array when disk is set, and a tmpfs at "/tmpRoot" last.
void PrepareAnalyze(sandbox::Appliance &a, const AnalyzeCase &c)
{
    if (c.arrayFs != "none") {
        a.addLoopDevice("/dev/md0", 16 << 20, c.arrayFs);
    }
    a.writeFile(std::string(kPatchDir) + "/VERSION", KeyFile(kPatchVersion, c.patch));
    a.writeFile("/etc.defaults/VERSION", KeyFile(kSystemVersion, c.system));
    if (c.disk) {
        // The disk edits apply to kSystemVersion and are written onto the array's file system,
        // where a network install reads them.
        a.writeFileOnDevice("/dev/md0", "/etc.defaults/VERSION", KeyFile(kSystemVersion, *c.disk));
        a.writeFileOnDevice("/dev/md0", "/etc.defaults/ovriinfo.conf", KeyFile(kSystemInfo));
    }
    if (c.preMountTmpRoot) {
        a.mountTmpfs("/tmpRoot", 1 << 20);
    }
}

bool Contains(const std::vector<std::string> &lines, const std::string &text)
{
    // Lines must match whole, not as substrings.
    for (const std::string &l : lines) {
        if (l == text) {
            return true;
        }
    }
    return false;
}

std::vector<AnalyzeCase> AnalyzeCases()
{
    const std::string tooSmall = ExtraMsg(kSystemTooSmall);
    const std::string packages =
        ExtraMsg("Insufficient capacity for update. Please make sure the volume has at least 40.00 MB available.");
    // Worked rows: "6145" plus the 10240 KiB margin is 16385 KiB against the 16384 KiB array,
    // giving 16; 9223372036854775800 plus the margin would pass INT64_MAX and 4611686018427387904
    // is 2^62, whose double is 2^63, so both are refused with 7; a packageextractsize of 20000
    // needs 40000 KiB, 39 whole MiB plus one gives the 40.00 MB message.
    return {
        {.name = "a newer patch for this model", .logsInclude = {"orgBuildNumber = 42218, newBuildNumber=42300"}},
        {.name = "model names differ only in case", .patch = {{"unique", "OVRI_X86_64_DS0000"}}},
        {.name = "another model",
         .patch = {{"unique", "ovri_x86_64_ds1000"}},
         .result = 12,
         .logsInclude = {"Org Unique = [ovri_x86_64_ds0000], New Unique=[ovri_x86_64_ds1000]"}},
        {.name = "patch major version 1", .patch = {{"majorversion", "1"}}, .result = 13},
        {.name = "the same build", .patch = {{"buildnumber", "42218"}}, .result = 10},
        {.name = "system too old",
         .system = {{"buildnumber", "7320"}},
         .result = 20,
         .message = ExtraMsg("Please upgrade to QOR 6.0-7321 first.")},
        {.name = "system version keys missing", .system = {{"majorversion", std::nullopt}}, .result = 6},
        {.name = "patch without model", .patch = {{"unique", std::nullopt}}, .result = 9},
        {.name = "patch without extract size", .patch = {{"extractsize", std::nullopt}}, .result = 7},
        {.name = "negative extract size",
         .patch = {{"extractsize", "-1"}},
         .result = 7,
         .logsInclude = {"bad extractsize of patch in [/volume1/patch]: -1"}},
        {.name = "extract size whose margin overflows",
         .patch = {{"extractsize", "9223372036854775800"}},
         .result = 7,
         .logsInclude = {"bad extractsize of patch in [/volume1/patch]: 9223372036854775800"}},
        {.name = "package size whose double overflows",
         .patch = {{"packageextractsize", "4611686018427387904"}},
         .result = 7,
         .logsInclude = {"bad packageextractsize of patch in [/volume1/patch]: 4611686018427387904"}},
        {.name = "negative index size",
         .patch = {{"indexdbextractsize", "-5"}},
         .result = 7,
         .logsInclude = {"bad indexdbextractsize of patch in [/volume1/patch]: -5"}},
        {.name = "system partition too small",
         .patch = {{"extractsize", "6145"}},
         .result = 16,
         .message = tooSmall,
         .logsInclude = {"System Partition is not sufficient. (16384 < 16385)"}},
        {.name = "no array to measure",
         .arrayFs = "none",
         .result = 16,
         .message = tooSmall,
         .logsInclude = {"Failed to open [/dev/md0]"}},
        // Network installations.
        {.name = "installer: the disk holds no system", .net = true},
        {.name = "installer: the disk holds an older system",
         .net = true,
         .disk = Edits{{"buildnumber", "42000"}},
         .logsInclude = {"orgBuildNumber = 42000, newBuildNumber=42300"}},
        {.name = "installer: the disk holds the same build",
         .net = true,
         .disk = Edits{{"buildnumber", "42300"}}},
        {.name = "installer: the disk holds a newer system",
         .net = true,
         .disk = Edits{{"buildnumber", "42301"}},
         .result = 10,
         .logsInclude = {"orgBuildNumber = 42301, newBuildNumber=42300"}},
        {.name = "installer: the disk holds major version 1",
         .net = true,
         .disk = Edits{{"majorversion", "1"}, {"minorversion", "5"}},
         .result = 13},
        {.name = "installer: the disk cannot be mounted",
         .net = true,
         .arrayFs = "",
         .result = 5,
         .logsInclude = {"mount root partition failed. devPath=/dev/md0, path=/tmpRoot",
                         "fail to mount root partition at /tmpRoot"}},
        {.name = "installer: the patch is unusable",
         .net = true,
         .patch = {{"buildnumber", "0"}},
         .result = 7,
         .preMountTmpRoot = true},
        // The package room counts on systems of build 7277 or less, which
        // only an installer takes past the floor.
        {.name = "installer: packages on an old system",
         .net = true,
         .patch = {{"packageextractsize", "20000"}},
         .system = {{"buildnumber", "7277"}},
         .result = 16,
         .message = packages,
         .logsInclude = {"CheckPackageSize, err=-1"}},
        {.name = "installer: packages on a newer system",
         .net = true,
         .patch = {{"packageextractsize", "20000"}},
         .system = {{"buildnumber", "7278"}}},
    };
}

class Analyze : public ::testing::TestWithParam<AnalyzeCase> {};

TEST_P(Analyze, ResultMessageAndLogsOfTheChecks)
{
    const AnalyzeCase &c = GetParam();
    // Network-install cases run in an appliance without an initrd.
    sandbox::Appliance a(Appliance(!c.net));
    PrepareAnalyze(a, c);
    std::vector<std::string> logs = CallLogs(a, [&] {
        // gPatchDir and gIsNetInstall are globals the analysis reads, so they are set inside the
        // appliance before the call.
        snprintf(gPatchDir, sizeof(gPatchDir), "%s", kPatchDir);
        gIsNetInstall = c.net ? 1 : 0;
        PATCH_VERSION_INFO patch;
        // Filled with 0x5A so fields left unwritten keep a pattern that matches no expected value;
        // with any result but 9 or 7 the record holds the patch's values.
        memset(&patch, 0x5A, sizeof(patch));
        EXPECT_EQ(UPDTAnalyze(c.net ? 1 : 0, &patch), c.result);
        if (c.result != 9 && c.result != 7) {
            // The record was read whole, and is left for the staging.
            EXPECT_EQ(patch.ovrihdpackimgextractsize, 20);
            EXPECT_STREQ(patch.productversion, "7.2");
        }
        // The installer's disk is left free for the next step.
        EXPECT_TRUE(MountsAt("/tmpRoot").empty());
        return Verdict();
    });
    for (const std::string &line : c.logsInclude) {
        EXPECT_TRUE(Contains(logs, line)) << line;
    }
    EXPECT_EQ(Message(a), c.message);
}

INSTANTIATE_TEST_SUITE_P(Table, Analyze, ::testing::ValuesIn(AnalyzeCases()),
                         testcase::ByRowName());

// ---------------------------------------------------------------------------
// Whole runs of the product updater.

struct ProductRun {
    sandbox::RunResult result;
    std::string progress;
    std::vector<std::string> messages;
    std::vector<std::string> updateLog;
};

ProductRun RunUpdater(sandbox::Appliance &a, const std::vector<std::string> &args = {})
{
    // Copies the built updater into the patch folder with mode 0755 and runs it; messages include
    // every priority.
    a.copyIn(OVRI_UPDATER_BIN, kProgram, 0755);
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    size_t before = a.syslog().size();
    ProductRun run;
    run.result = a.run(argv);
    run.progress = a.exists("/tmp/update.progress") ? a.readFile("/tmp/update.progress") : kNone;
    run.messages = logmatch::Messages(a, before);
    run.updateLog = UpdateLog(a);
    // Stderr must carry no sanitizer report of any kind.
    EXPECT_EQ(run.result.err.find("Sanitizer"), std::string::npos) << run.result.err;
    EXPECT_EQ(run.result.err.find("runtime error"), std::string::npos) << run.result.err;
    return run;
}

struct StopCase {
    const char *name;
    Edits patch;
    Edits system;
    std::string arrayFs;  // "none": no array
    int status;
    std::string message;
    std::string log;
};

class UpdaterRunStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(UpdaterRunStops, InTheAnalysisWithItsStatus)
{
    const StopCase &c = GetParam();
    sandbox::Appliance a(Appliance());
    AnalyzeCase setup;
    setup.patch = c.patch;
    setup.system = c.system;
    setup.arrayFs = c.arrayFs;
    PrepareAnalyze(a, setup);
    ProductRun run = RunUpdater(a);
    const std::string failed = "Failed to accomplish the update! (errno = " + std::to_string(c.status) + ")";
    EXPECT_EQ(run.result.exitCode, c.status);
    // Status 16 gives "A:-16:" followed by six spaces.
    EXPECT_EQ(run.progress, "A:-" + std::to_string(c.status) + ":      ");
    EXPECT_TRUE(Contains(run.messages, c.log)) << c.log;
    EXPECT_TRUE(Contains(run.messages, failed));
    bool analyzed = false;
    for (const std::string &m : run.messages) {
        // The analysis failure line starts with the status and goes on with text not compared
        // here.
        analyzed |= m.rfind("fail to analyze, error = " + std::to_string(c.status) + ", ", 0) == 0;
    }
    EXPECT_TRUE(analyzed);
    ASSERT_FALSE(run.updateLog.empty());
    // The update log's last line is the same failure line.
    EXPECT_EQ(run.updateLog.back(), failed);
    EXPECT_EQ(Message(a), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterRunStops,
    ::testing::Values(
        StopCase{"system partition too small", {{"extractsize", "6145"}}, {}, "", 16, ExtraMsg(kSystemTooSmall),
                 "System Partition is not sufficient. (16384 < 16385)"},
        StopCase{"system below the floor", {}, {{"buildnumber", "7320"}}, "", 20,
                 ExtraMsg("Please upgrade to QOR 6.0-7321 first."), "orgQORVersion=701"},
        StopCase{"another model", {{"unique", "ovri_x86_64_ds1000"}}, {}, "", 12, kNone,
                 "Org Unique = [ovri_x86_64_ds0000], New Unique=[ovri_x86_64_ds1000]"},
        StopCase{"negative extract size", {{"extractsize", "-7"}}, {}, "none", 7, kNone,
                 "bad extractsize of patch in [/volume1/patch]: -7"}),
    testcase::ByRowName());

struct OnDiskCase {
    const char *name;
    std::string arrayFs;
    std::optional<Edits> disk;
    int status;
    std::string log;
};

class UpdaterRunOnDisk : public ::testing::TestWithParam<OnDiskCase> {};

TEST_P(UpdaterRunOnDisk, VersionCheckInANetworkInstallation)
{
    const OnDiskCase &c = GetParam();
    // No initrd and "-d" with the patch folder make a network installation; these runs never write
    // the progress file.
    sandbox::Appliance a(Appliance(false));
    AnalyzeCase setup;
    setup.arrayFs = c.arrayFs;
    setup.disk = c.disk;
    PrepareAnalyze(a, setup);
    ProductRun run = RunUpdater(a, {"-d", kPatchDir});
    EXPECT_EQ(run.result.exitCode, c.status);
    if (!c.log.empty()) {
        EXPECT_TRUE(Contains(run.messages, c.log)) << c.log;
    }
    EXPECT_EQ(run.progress, kNone);
    if (c.status == 0 && c.disk) {
        ASSERT_FALSE(run.updateLog.empty());
        // A success with a system on disk records an update line starting at version 7.1.
        EXPECT_EQ(run.updateLog.back().rfind("Upgrade from version 7.1.", 0), 0u) << run.updateLog.back();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterRunOnDisk,
    ::testing::Values(OnDiskCase{"an older system on disk", "ext2", Edits{{"buildnumber", "42000"}}, 0,
                                 "orgBuildNumber = 42000, newBuildNumber=42300"},
                      OnDiskCase{"the same build on disk", "ext2", Edits{{"buildnumber", "42300"}}, 0,
                                 "orgBuildNumber = 42300, newBuildNumber=42300"},
                      OnDiskCase{"no system on disk", "ext2", std::nullopt, 0, ""},
                      OnDiskCase{"a newer system on disk", "ext2", Edits{{"buildnumber", "42301"}}, 10,
                                 "orgBuildNumber = 42301, newBuildNumber=42300"},
                      OnDiskCase{"a disk that cannot be mounted", "", std::nullopt, 5,
                                 "fail to mount root partition at /tmpRoot"}),
    testcase::ByRowName());

}  // namespace
