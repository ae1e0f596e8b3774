// The post-action's jobs in the appliance: the system image staged on a
// volume of exact size, decompressed by the real xz or moved, with its
// one-line checksum list read back by the system library's verifier; the
// package archives; the removal after a failed run, which gives the patch
// back what was taken from it; and the System-Migration copy onto a real
// ext2 system partition, verified as the recover-patch check verifies it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/sandbox/appliance.h"
#include "tests/sandbox/progress_recorder.h"
#include "tests/sandbox/rerun_inside.h"
#include "tests/support/case_rows.h"
#include "tests/support/log_match.h"
#include "tests/support/temp_dir.h"
#include "updater/updater_analyze.h"
#include "updater/updater_boot.h"
#include "updater/updater_run_state.h"
#include "updater/updater_stage.h"

namespace {

using logmatch::Blob;

const std::string kVolume = "/volume1";
const std::string kPatch = "/volume1/patch";
const std::string kStagedTar = "/volume1/OvriUpgrade.tar";
const std::string kStagedTgz = "/volume1/OvriUpgrade.tar.gz";
const std::string kVolumeList = "/volume1/checksum.ovri";
const std::string kSysDev = "/dev/md0";  // the appliance is a RAID model
const std::string kRecover = "/tmpRoot/.ovri/patch";
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Bytes that xz cannot shrink, so that its output grows with its input.
std::string Noise(size_t size, uint32_t seed)
{
    std::string s(size, '\0');
    uint32_t x = seed;
    for (char &c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

std::string ReadHost(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The xz stream of the content, made by the appliance's own xz.
std::string XzOf(sandbox::Appliance &a, const std::string &content)
{
    const std::string raw = "/tmp/xz-input";
    a.writeFile(raw, content);
    sandbox::RunResult r = a.run({"/usr/bin/xz", "-0", "-z", "-f", "--", raw});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string xz = a.readFile(raw + ".xz");
    a.remove(raw + ".xz");
    return xz;
}

bool Has(const std::vector<std::string> &texts, const std::string &text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool HasPrefix(const std::vector<std::string> &texts, const std::string &prefix)
{
    return std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return t.rfind(prefix, 0) == 0; });
}

// The four extract sizes of a patch record, in KiB.
struct Sizes {
    int64_t extract = 0;
    int64_t package = 0;
    int64_t indexdb = 0;
    int64_t hdpack = 0;
};

PATCH_VERSION_INFO Record(const Sizes &s)
{
    PATCH_VERSION_INFO p = {};
    p.extractsize = s.extract;
    p.packageextractsize = s.package;
    p.indexdbextractsize = s.indexdb;
    p.ovrihdpackimgextractsize = s.hdpack;
    return p;
}

// Inside a call: the run-wide state of a run whose patch directory is the
// current directory.
void EnterRun(const std::string &patchDir, const std::string &volume = kVolume)
{
    snprintf(gVolumePath, sizeof(gVolumePath), "%s", volume.c_str());
    ASSERT_EQ(chdir(patchDir.c_str()), 0) << patchDir;
    ASSERT_NE(getcwd(gPatchDir, sizeof(gPatchDir)), nullptr);
}

// Inside a call: no child of the staging is left running or unreaped.
void ExpectNoChildLeft()
{
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Inside a call: KiB that the volume leaves to the updater right now.
uint64_t FreeKiB(const std::string &volume)
{
    struct statfs fs;
    EXPECT_EQ(statfs(volume.c_str(), &fs), 0);
    return static_cast<uint64_t>(fs.f_bsize) * fs.f_bavail >> 10;
}

// Inside a call: the volume's list verifies, and it is one line for the
// staged file.
void ExpectVolumeListFor(const std::string &stagedName)
{
    EXPECT_EQ(OvricksumDirVerify(kVolume.c_str()), 0);
    const std::vector<std::string> lines = logmatch::Lines(ReadHost(kVolumeList));
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream words(lines[0]);
    std::string checksum, size, name;
    words >> checksum >> size >> name;
    EXPECT_EQ(name, stagedName);
}

sandbox::Options WithVolume(uint64_t bytes)
{
    sandbox::Options o;
    o.volumeBytes = bytes;
    return o;
}

// The last record of the progress file, without its trailing blanks.
std::string Progress(sandbox::Appliance &a)
{
    std::string text = a.exists("/tmp/update.progress") ? a.readFile("/tmp/update.progress") : "";
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

using Files = std::map<std::string, std::string>;

// The staging's messages from the from-th captured line on, in the order
// logged: the updater's own behind their prefix, and the command runner's
// failure lines ("failed to execute cmd=[...], ret = N") behind theirs.
std::vector<std::string> StageMessages(sandbox::Appliance &a, size_t from)
{
    std::vector<std::string> texts;
    const std::vector<sandbox::SyslogLine> lines = a.syslog();
    for (size_t i = from; i < lines.size(); ++i) {
        std::string rest;
        if (logmatch::Shape(lines[i].text, logmatch::kUpdaterLine, &rest) ||
            logmatch::Shape(lines[i].text, "updater_util:# UPDTExecute(#): ", &rest)) {
            EXPECT_EQ(lines[i].severity, LOG_ERR) << rest;
            texts.push_back(rest);
        }
    }
    return texts;
}

// Whether the expected texts are among the messages, in their order.
::testing::AssertionResult InOrder(const std::vector<std::string> &messages, const std::vector<std::string> &expected)
{
    auto at = messages.begin();
    for (const std::string &e : expected) {
        at = std::find(at, messages.end(), e);
        if (at == messages.end()) {
            std::string all;
            for (const std::string &m : messages) {
                all += "\n  " + m;
            }
            return ::testing::AssertionFailure() << "no \"" << e << "\" in order in:" << all;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// The failure line of a command the staging ran.
std::string Failed(const std::string &command, int code)
{
    return "failed to execute cmd=[" + command + "], ret = " + std::to_string(code);
}

// Runs the staging in the appliance with the patch directory as the run's,
// expecting its result, then `after` in the same process (the removal of a
// failed run, checks of what the staging left); the messages it logged.
std::vector<std::string> Stage(sandbox::Appliance &a, const std::string &patch, const Sizes &sizes,
                               int fDecompress, int expected, const std::function<void()> &after = {})
{
    const size_t before = a.syslog().size();
    EXPECT_EQ(a.call([&] {
        EnterRun(patch);
        PATCH_VERSION_INFO p = Record(sizes);
        EXPECT_EQ(UPDTStagePatch(&p, fDecompress), expected);
        ExpectNoChildLeft();
        // The run's directory is the patch directory again.
        char cwd[256];
        EXPECT_STREQ(getcwd(cwd, sizeof(cwd)), patch.c_str());
        if (after) {
            after();
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
    return StageMessages(a, before);
}

// ---- Choosing decompression or move ----

struct ChoiceCase {
    const char *name;
    int fDecompress;
    // The sizes, given the volume's free KiB just before the staging.
    std::function<Sizes(uint64_t)> sizes;
    bool fDecompressed;
    // The message the choice logs, given the free KiB; empty for none.
    std::function<std::string(uint64_t)> message;
    // What an earlier run left on the volume; it is replaced.
    std::function<void(sandbox::Appliance &)> leftover = {};
};

class StageChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(StageChoice, StagesTheImageAndItsOneLineList)
{
    const ChoiceCase &c = GetParam();
    sandbox::Appliance a(WithVolume(32ull << 20));
    const std::string raw = Blob("system image", 300000);
    const std::string xz = XzOf(a, raw);
    a.writeFile(kPatch + "/hda1.tgz", xz);
    a.writeFile(kPatch + "/VERSION", "unique=\"x\"\n");
    if (c.leftover) {
        c.leftover(a);
    }
    EXPECT_EQ(a.call([&] {
        std::ofstream("/tmp/free-kib") << FreeKiB(kVolume);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
    const uint64_t freeKiB = std::stoull(a.readFile("/tmp/free-kib"));
    std::vector<std::string> messages = Stage(a, kPatch, c.sizes(freeKiB), c.fDecompress, 0, [&] {
        ExpectVolumeListFor(c.fDecompressed ? "OvriUpgrade.tar" : "OvriUpgrade.tar.gz");
    });
    if (c.fDecompressed) {
        EXPECT_EQ(a.readFile(kStagedTar), raw);
        EXPECT_FALSE(a.exists(kStagedTgz));
        EXPECT_EQ(a.readFile(kPatch + "/hda1.tgz"), xz);
        EXPECT_TRUE(Has(messages, "Decompress hda1.tgz to OvriUpgrade.tar"));
    } else {
        EXPECT_EQ(a.readFile(kStagedTgz), xz);
        EXPECT_FALSE(a.exists(kStagedTar));
        EXPECT_FALSE(a.exists(kPatch + "/hda1.tgz"));
        EXPECT_TRUE(Has(messages, "Move hda1.tgz to OvriUpgrade.tar.gz"));
    }
    std::string expected = c.message(freeKiB);
    if (!expected.empty()) {
        EXPECT_TRUE(Has(messages, expected)) << expected;
    }
    EXPECT_TRUE(Has(messages, "checksum of " + (c.fDecompressed ? kStagedTar : kStagedTgz) + " is written"));
    EXPECT_EQ(Progress(a), "C:70:");
}

std::string Require(uint64_t need, uint64_t freeKiB)
{
    return "Require " + std::to_string(need) + " KB > free space " + std::to_string(freeKiB) + " KB";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StageChoice,
    ::testing::Values(
        ChoiceCase{"x_without_room", 1, [](uint64_t) { return Sizes{kMax, kMax, kMax, kMax}; }, true,
                   [](uint64_t) { return std::string(); }},
        ChoiceCase{"x_over_a_stale_folder", 1, [](uint64_t) { return Sizes{100, 0, 0, 0}; }, true,
                   [](uint64_t) { return std::string(); },
                   [](sandbox::Appliance &a) { a.writeFile(kStagedTar + "/old/part", "old"); }},
        ChoiceCase{"exactly_room", 0,
                   [](uint64_t f) { return Sizes{static_cast<int64_t>(f) - 10240 - 30, 10, 10, 10}; }, true,
                   [](uint64_t) { return std::string(); }},
        ChoiceCase{"one_kib_short", 0,
                   [](uint64_t f) { return Sizes{static_cast<int64_t>(f) - 10239 - 30, 10, 10, 10}; }, false,
                   [](uint64_t f) { return Require(f + 1, f); }},
        ChoiceCase{"sum_zero", 0, [](uint64_t) { return Sizes{0, 0, 0, 0}; }, false,
                   [](uint64_t) { return std::string("Bad parameters 0"); }},
        // A negative size makes the sum no size, even when it comes out
        // positive and small enough to fit.
        ChoiceCase{"negative_size", 0, [](uint64_t) { return Sizes{300, -100, 0, 0}; }, false,
                   [](uint64_t) { return std::string("Bad parameters 200"); }},
        ChoiceCase{"sizes_beyond_64_bits", 0, [](uint64_t) { return Sizes{kMax, kMax, 1, 1}; }, false,
                   [](uint64_t f) { return Require(static_cast<uint64_t>(kMax) + 10240, f); }}),
    testcase::ByRowName());

// ---- Decompression progress ----

// The percent the progress shows for the output written so far: the share
// of the extract size, scaled to 70.
int ExpectedPercent(int64_t written, int64_t extractKiB)
{
    return static_cast<int>(static_cast<int32_t>(written / 1024 * 100 / extractKiB) * 0.7);
}

// Where the progress recorder keeps the staging's records, inside the
// appliance.
const std::string kRecording = "/var/log/progress.records";

// The extract size, in the copy of this program that stages inside the
// appliance with the recorder preloaded; nullptr in the test's own run.
const char *PreloadedExtractKiB()
{
    return getenv("OVRI_STAGE_TEST_EXTRACT_KIB");
}

// Inside the preloaded copy: stages the image in the patch folder with -x.
void StageInside(int64_t extractKiB)
{
    EnterRun(kPatch);
    PATCH_VERSION_INFO p = Record({extractKiB, 0, 0, 0});
    EXPECT_EQ(UPDTStagePatch(&p, 1), 0);
    ExpectNoChildLeft();
    ExpectVolumeListFor("OvriUpgrade.tar");
}

// Stages the image in the patch folder with -x in a copy of this test run
// inside the appliance with the progress recorder preloaded; every record
// the staging wrote, in order.
std::vector<std::string> StageRecorded(sandbox::Appliance &a, int64_t extractKiB)
{
    std::map<std::string, std::string> env = sandbox::progressRecorderEnv(kRecording);
    env["OVRI_STAGE_TEST_EXTRACT_KIB"] = std::to_string(extractKiB);
    sandbox::rerunCurrentTestInside(a, std::move(env), 120);
    return sandbox::recordedProgress(a, kRecording);
}

// The appliance's xz holds its output half way for a few seconds, so that
// the staging's once-a-second look finds the output standing still, and
// notes the output's size in the middle of the pause in "/tmp/half-bytes".
void HoldXzHalfWay(sandbox::Appliance &a)
{
    a.writeFile("/usr/bin/xz.real", a.readFile("/usr/bin/xz"), 0755);
    a.writeFile("/usr/bin/xz",
                "#!/bin/sh\n"
                "/usr/bin/xz.real \"$@\" > /tmp/xz-out || exit 1\n"
                "half=$(( $(stat -c %s /tmp/xz-out) / 2 ))\n"
                "head -c \"$half\" /tmp/xz-out\n"
                "sleep 1.5\n"
                "stat -c %s /volume1/OvriUpgrade.tar > /tmp/half-bytes\n"
                "sleep 1.6\n"
                "tail -c +$((half + 1)) /tmp/xz-out\n",
                0755);
}

TEST(StageProgress, ShareOfTheImageWrittenThenSeventy)
{
    if (const char *kib = PreloadedExtractKiB()) {
        StageInside(std::stoll(kib));
        return;
    }
    sandbox::Appliance a(WithVolume(32ull << 20));
    const std::string raw = Noise(4u << 20, 7);
    a.writeFile(kPatch + "/hda1.tgz", XzOf(a, raw));
    HoldXzHalfWay(a);
    const int64_t extractKiB = static_cast<int64_t>(raw.size() / 1024);
    const std::vector<std::string> records = StageRecorded(a, extractKiB);
    EXPECT_EQ(a.readFile(kStagedTar), raw);

    const int mid = ExpectedPercent(std::stoll(a.readFile("/tmp/half-bytes")), extractKiB);
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 70);
    // The share of the output written, looked at once a second from the
    // empty output on, the same share again while the output stands still;
    // then 70 once the image is whole.
    std::vector<int> percents;
    for (const std::string &record : records) {
        std::string rest;
        ASSERT_TRUE(logmatch::Shape(record, "C:#", &rest)) << record;
        ASSERT_EQ(rest, ":") << record;
        percents.push_back(std::stoi(record.substr(2)));
    }
    const std::string all = ::testing::PrintToString(records);
    ASSERT_GE(percents.size(), 3u) << all;
    EXPECT_EQ(percents.front(), 0) << all;
    EXPECT_EQ(percents.back(), 70) << all;
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << all;
    EXPECT_NE(std::find(percents.begin(), percents.end(), mid), percents.end()) << "no C:" << mid << " in " << all;
}

// A patch without a usable extract size still shows progress: never a
// division by it, nor a negative figure that would read as a failure.
struct ExtractSizeCase {
    const char *name;
    int64_t size;
};

class StageProgressNoExtractSize : public ::testing::TestWithParam<ExtractSizeCase> {};

TEST_P(StageProgressNoExtractSize, ShowsZero)
{
    if (const char *kib = PreloadedExtractKiB()) {
        StageInside(std::stoll(kib));
        return;
    }
    sandbox::Appliance a(WithVolume(32ull << 20));
    a.writeFile(kPatch + "/hda1.tgz", XzOf(a, Noise(1u << 20, 11)));
    HoldXzHalfWay(a);
    std::vector<std::string> records = StageRecorded(a, GetParam().size);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.back(), "C:70:");
    records.pop_back();
    for (const std::string &record : records) {
        EXPECT_EQ(record, "C:0:");
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StageProgressNoExtractSize,
                         ::testing::Values(ExtractSizeCase{"zero", 0}, ExtractSizeCase{"negative", -4096}),
                         testcase::ByRowName());

// ---- Move, package archives and giving them back ----

struct MoveCase {
    const char *name;
    std::string patchDir;
    // What earlier runs left on the volume under the staged names (paths
    // below the volume); the staging replaces all of it.
    Files leftovers;
};

class StageMove : public ::testing::TestWithParam<MoveCase> {};

// Inside a call: the file's content, "<missing>" when it cannot be read.
std::string Content(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST_P(StageMove, ImageAndArchivesMovedAndGivenBack)
{
    const std::string patch = GetParam().patchDir;
    sandbox::Appliance a(WithVolume(32ull << 20));
    const std::string image = Blob("moved image", 200000);
    const Files inPatch = {
        {"hda1.tgz", image},
        {"packages/app-1.spk", Blob("app", 5000)},
        {"packages/sub/app-2.spk", Blob("app2", 3000)},
        {"indexdb.txz", Blob("index", 7000)},
        {"ovrihdpack_img.txz", Blob("hdpack", 7000)},
    };
    const Files onVolume = {
        {"OvriUpgrade.tar.gz", image},
        {"OvriUpgradePackages/app-1.spk", Blob("app", 5000)},
        {"OvriUpgradePackages/sub/app-2.spk", Blob("app2", 3000)},
        {"OvriUpgradeIndexdb.txz", Blob("index", 7000)},
        {"OvriUpgradeOvrihdpackImg.txz", Blob("hdpack", 7000)},
    };
    for (const auto &[name, content] : inPatch) {
        a.writeFile(patch + "/" + name, content);
    }
    for (const auto &[name, content] : GetParam().leftovers) {
        a.writeFile(kVolume + "/" + name, content);
    }
    // The staging and the removal of a failed run happen in one process, as
    // in the run.
    std::vector<std::string> messages = Stage(a, patch, {}, 0, 0, [&] {
        ExpectVolumeListFor("OvriUpgrade.tar.gz");
        for (const auto &[name, content] : onVolume) {
            EXPECT_EQ(Content(kVolume + "/" + name), content) << name;
        }
        for (const auto &[name, content] : GetParam().leftovers) {
            EXPECT_NE(Content(kVolume + "/" + name), content) << name;
        }
        for (const char *name : {"hda1.tgz", "packages", "indexdb.txz", "ovrihdpack_img.txz"}) {
            EXPECT_NE(access((patch + "/" + name).c_str(), F_OK), 0) << name;
        }
        UPDTRemoveUpgradeFiles();
    });
    EXPECT_FALSE(HasPrefix(messages, "mv "));
    // A failed run gives the patch everything back.
    for (const auto &[name, content] : inPatch) {
        EXPECT_EQ(a.readFile(patch + "/" + name), content) << name;
    }
    for (const char *name : {"OvriUpgrade.tar.gz", "OvriUpgradePackages", "OvriUpgradeIndexdb.txz",
                             "OvriUpgradeOvrihdpackImg.txz"}) {
        EXPECT_FALSE(a.exists(kVolume + "/" + name)) << name;
    }
    EXPECT_TRUE(a.exists(kVolumeList));
    // And the same patch directory stages again.
    Stage(a, patch, {}, 0, 0, [] { ExpectVolumeListFor("OvriUpgrade.tar.gz"); });
    for (const auto &[name, content] : onVolume) {
        EXPECT_EQ(a.readFile(kVolume + "/" + name), content) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StageMove,
                         ::testing::Values(MoveCase{"on_the_volume", kPatch, {}},
                                           MoveCase{"other_file_system", "/tmp/patch", {}},
                                           // Full folders in place of the folder and of an archive.
                                           MoveCase{"stale_items_on_the_volume", kPatch,
                                                    {{"OvriUpgradePackages/old.spk", "old"},
                                                     {"OvriUpgradePackages/sub/app-2.spk", "old app2"},
                                                     {"OvriUpgradeIndexdb.txz/inner.txz", "old index"},
                                                     {"OvriUpgradeOvrihdpackImg.txz", "old hdpack"},
                                                     {"OvriUpgrade.tar.gz", "old image"}}},
                                           // An archive in place of the folder, folders in
                                           // place of an archive and of the image.
                                           MoveCase{"stale_items_other_file_system", "/tmp/patch",
                                                    {{"OvriUpgradePackages", "an archive"},
                                                     {"OvriUpgradeIndexdb.txz/deep/inner.txz", "old index"},
                                                     {"OvriUpgrade.tar.gz/old/image", "old image"}}}),
                         testcase::ByRowName());

// A patch without the image stages its archives only, with no list; a
// missing archive is passed over without a word.
TEST(StageArchives, NoImageStagesArchivesOnly)
{
    sandbox::Appliance a(WithVolume(32ull << 20));
    a.writeFile(kPatch + "/indexdb.txz", "index");
    std::vector<std::string> messages = Stage(a, kPatch, {100, 0, 0, 0}, 1, 0);
    EXPECT_EQ(a.readFile(kVolume + "/OvriUpgradeIndexdb.txz"), "index");
    EXPECT_FALSE(a.exists(kVolumeList));
    EXPECT_FALSE(a.exists(kStagedTar));
    EXPECT_FALSE(a.exists(kStagedTgz));
    EXPECT_FALSE(a.exists(kVolume + "/OvriUpgradePackages"));
    EXPECT_EQ(messages, std::vector<std::string>{});
    EXPECT_EQ(Progress(a), "C:70:");
}

// A staged item that the record names as the only copy of another patch's
// file, which the start of the run could not give back (that patch's folder
// is gone), is never deleted: the move onto it is refused and logged as a
// failed move, and the record still names it. For an archive the staging
// goes on and succeeds; for the image it fails, and the removal of the
// failed run keeps the copy too.
struct OnlyCopyCase {
    const char *name;
    const char *source;  // in the patch directory
    const char *staged;  // on the volume
    const char *copy;    // a file of the other patch's copy, below the volume
    int expected;
    std::string message;  // logged after the failure line
};

class StageOnlyCopy : public ::testing::TestWithParam<OnlyCopyCase> {};

TEST_P(StageOnlyCopy, KeptAndTheMoveLogged)
{
    const OnlyCopyCase &c = GetParam();
    sandbox::Appliance a(WithVolume(32ull << 20));
    const std::string record = kVolume + "/.OvriUpgrade.moved";
    const std::string line = std::string(c.staged) + "\t/volume1/old-patch/" + c.source + "\n";
    a.writeFile(kVolume + "/" + c.copy, "the other patch's only copy");
    a.writeFile(record, line, 0600);
    a.writeFile(kPatch + "/hda1.tgz", "image");
    a.writeFile(kPatch + "/packages/app.spk", "app");
    EXPECT_EQ(a.call([&] {
        EnterRun(kPatch);
        UPDTStagedMovesGiveBack();
        return 0;
    }), 0);
    std::vector<std::string> messages = Stage(a, kPatch, {}, 0, c.expected, [&] {
        if (c.expected != 0) {
            UPDTRemoveUpgradeFiles();
        }
    });
    EXPECT_TRUE(InOrder(messages, {Failed("/bin/mv -f /volume1/patch/" + std::string(c.source) + " /volume1/" +
                                              c.staged,
                                          -1),
                                   c.message}));
    EXPECT_EQ(a.readFile(kVolume + "/" + c.copy), "the other patch's only copy");
    EXPECT_NE(a.readFile(record).find(line), std::string::npos) << a.readFile(record);
    EXPECT_EQ(a.readFile(kPatch + "/packages/app.spk"), "app");
    if (c.expected == 0) {
        EXPECT_EQ(a.readFile(kStagedTgz), "image");
    } else {
        EXPECT_EQ(a.readFile(kPatch + "/hda1.tgz"), "image");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StageOnlyCopy,
    ::testing::Values(OnlyCopyCase{"packages", "packages", "OvriUpgradePackages", "OvriUpgradePackages/other.spk", 0,
                                   "mv packages to /volume1/OvriUpgradePackages fail."},
                      OnlyCopyCase{"image", "hda1.tgz", "OvriUpgrade.tar.gz", "OvriUpgrade.tar.gz", -1,
                                   "UPDTExecute(/bin/mv -f /volume1/patch/hda1.tgz /volume1/OvriUpgrade.tar.gz) fail."}),
    testcase::ByRowName());

// What an earlier run left on the volume is not the patch's: it is deleted,
// all but the volume's list, and the patch is left alone.
TEST(StageRemove, LeftoversOfEarlierRunsAreDeleted)
{
    sandbox::Appliance a(WithVolume(32ull << 20));
    for (const std::string name : {"OvriUpgrade.tar", "OvriUpgrade.tar.gz", "OvriUpgradeIndexdb.txz",
                                   "OvriUpgradeOvrihdpackImg.txz", "checksum.ovri"}) {
        a.writeFile(kVolume + "/" + name, "old " + name);
    }
    a.writeFile(kVolume + "/OvriUpgradePackages/deep/old.spk", "old");
    a.writeFile(kPatch + "/hda1.tgz", "this patch's image");
    a.writeFile(kPatch + "/indexdb.txz", "this patch's index");
    EXPECT_EQ(a.call([&] {
        EnterRun(kPatch);
        UPDTRemoveUpgradeFiles();
        return 0;
    }), 0);
    for (const std::string name : {"OvriUpgrade.tar", "OvriUpgrade.tar.gz", "OvriUpgradePackages",
                                   "OvriUpgradeIndexdb.txz", "OvriUpgradeOvrihdpackImg.txz"}) {
        EXPECT_FALSE(a.exists(kVolume + "/" + name)) << name;
    }
    EXPECT_EQ(a.readFile(kVolumeList), "old checksum.ovri");
    EXPECT_EQ(a.readFile(kPatch + "/hda1.tgz"), "this patch's image");
    EXPECT_EQ(a.readFile(kPatch + "/indexdb.txz"), "this patch's index");
}

// ---- Staging failures ----

struct FailCase {
    const char *name;
    uint64_t volumeBytes;
    std::string patchDir;
    // Builds the patch's image, given the appliance, and any obstacle.
    std::function<std::string(sandbox::Appliance &)> image;
    int fDecompress;
    std::vector<std::string> messages;
    // What the failed staging leaves on the volume for the removal; empty
    // for nothing.
    std::string left;
};

class StageFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(StageFailure, StagedFilesRemovedAndPatchWhole)
{
    const FailCase &c = GetParam();
    sandbox::Appliance a(WithVolume(c.volumeBytes));
    const std::string image = c.image(a);
    a.writeFile(c.patchDir + "/hda1.tgz", image);
    std::vector<std::string> messages = Stage(a, c.patchDir, {}, c.fDecompress, -1, [&] {
        if (!c.left.empty()) {
            EXPECT_EQ(access(c.left.c_str(), F_OK), 0) << c.left;
        }
        // As the run does next.
        UPDTRemoveUpgradeFiles();
    });
    EXPECT_TRUE(InOrder(messages, c.messages));
    EXPECT_FALSE(a.exists(kStagedTar));
    EXPECT_FALSE(a.exists(kStagedTgz));
    EXPECT_EQ(a.readFile(c.patchDir + "/hda1.tgz"), image);
    EXPECT_NE(Progress(a), "C:70:");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StageFailure,
    ::testing::Values(
        FailCase{"corrupt_image", 32ull << 20, kPatch,
                 [](sandbox::Appliance &) { return Blob("not an xz stream", 50000); }, 1,
                 {Failed("/usr/bin/xz -cd /volume1/patch/hda1.tgz > /volume1/OvriUpgrade.tar", 1),
                  "UPDTExecute(/usr/bin/xz -cd /volume1/patch/hda1.tgz > /volume1/OvriUpgrade.tar) fail."},
                 kStagedTar},
        // A killed xz reads as a shell reports a killed command.
        FailCase{"xz_killed", 32ull << 20, kPatch,
                 [](sandbox::Appliance &a) {
                     const std::string xz = XzOf(a, Blob("image", 50000));
                     a.writeFile("/usr/bin/xz", "#!/bin/sh\nkill -TERM $$\n", 0755);
                     return xz;
                 },
                 1,
                 {Failed("/usr/bin/xz -cd /volume1/patch/hda1.tgz > /volume1/OvriUpgrade.tar", 128 + SIGTERM),
                  "UPDTExecute(/usr/bin/xz -cd /volume1/patch/hda1.tgz > /volume1/OvriUpgrade.tar) fail."},
                 kStagedTar},
        FailCase{"no_room_to_decompress", 2ull << 20, "/tmp/patch",
                 [](sandbox::Appliance &a) { return XzOf(a, Noise(4u << 20, 3)); }, 1,
                 {Failed("/usr/bin/xz -cd /tmp/patch/hda1.tgz > /volume1/OvriUpgrade.tar", 1),
                  "UPDTExecute(/usr/bin/xz -cd /tmp/patch/hda1.tgz > /volume1/OvriUpgrade.tar) fail."},
                 kStagedTar},
        FailCase{"no_room_to_move", 2ull << 20, "/tmp/patch",
                 [](sandbox::Appliance &) { return Noise(4u << 20, 5); }, 0,
                 {"Bad parameters 0", Failed("/bin/mv -f /tmp/patch/hda1.tgz /volume1/OvriUpgrade.tar.gz", 1),
                  "UPDTExecute(/bin/mv -f /tmp/patch/hda1.tgz /volume1/OvriUpgrade.tar.gz) fail."},
                 ""},
        // The image is moved, then its list cannot be written: the move is
        // undone by the removal.
        FailCase{"list_not_writable", 32ull << 20, kPatch,
                 [](sandbox::Appliance &a) {
                     a.makeDir(kVolumeList);
                     return Blob("image", 40000);
                 },
                 0,
                 {"Failed to open file /volume1/checksum.ovri",
                  "Failed to write checksum of /volume1/OvriUpgrade.tar.gz under /volume1"},
                 kStagedTgz}),
    testcase::ByRowName());

// A decompression whose outcome cannot be learned is no success: with the
// children reaped away by an ignored SIGCHLD the staging fails.
TEST(StageWait, OutcomeUnknownFails)
{
    sandbox::Appliance a(WithVolume(32ull << 20));
    a.writeFile(kPatch + "/hda1.tgz", XzOf(a, Blob("image", 100000)));
    EXPECT_EQ(a.call([&] {
        signal(SIGCHLD, SIG_IGN);
        EnterRun(kPatch);
        PATCH_VERSION_INFO p = Record({100, 0, 0, 0});
        EXPECT_EQ(UPDTStagePatch(&p, 1), -1);
        ExpectNoChildLeft();
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
    EXPECT_FALSE(a.exists(kVolumeList));
}

// ---- System-Migration backup ----

// Checksum-list lines for files of a folder, as the appliance's tool and the
// sampler make them.
std::string ListLines(sandbox::Appliance &a, const std::string &dir, const std::vector<std::string> &names)
{
    std::string lines;
    for (const std::string &name : names) {
        sandbox::RunOptions ro;
        ro.cwd = dir;
        sandbox::RunResult r = a.run({"/usr/bin/cksum", "-o", "3", "--", name}, ro);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        int64_t offset = -1, value = 0, size = 0;
        EXPECT_EQ(OvricksumFileSample(a.hostPath(dir + "/" + name).c_str(), &offset, &value, &size), 0) << name;
        lines += r.out.substr(0, r.out.find('\n')) + " " + std::to_string(size + offset) + " " +
                 std::to_string(value) + "\n";
    }
    return lines;
}

// Regular files of a folder on the system partition, read from a read-only
// mount of our own, so that only what reached the device counts.
Files DeviceFolder(sandbox::Appliance &a, const std::string &folder)
{
    Files files;
    testsupport::TempDir mountPoint("stage_test");
    const std::string dir = mountPoint.path();
    if (mount(a.hostPath(kSysDev).c_str(), dir.c_str(), "ext2", MS_RDONLY, nullptr) != 0) {
        ADD_FAILURE() << "mount: " << strerror(errno);
        return files;
    }
    const std::string path = dir + folder;
    if (DIR *d = opendir(path.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") {
                files[name] = ReadHost(path + "/" + name);
            }
        }
        closedir(d);
    }
    umount2(dir.c_str(), 0);
    return files;
}

// Inside a call: nothing is left mounted at "/tmpRoot".
void ExpectTmpRootUnmounted()
{
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);) {
        EXPECT_EQ(line.find(" /tmpRoot "), std::string::npos) << line;
    }
}

class Backup : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox::Options o;
        o.volumeBytes = 48ull << 20;
        a_ = std::make_unique<sandbox::Appliance>(o);
        a_->addLoopDevice(kSysDev, 8ull << 20, "ext2");
        a_->writeFileOnDevice(kSysDev, "/.ovri/patch/stale", "from an older update");
        further_ = {
            {"zImage", Blob("zImage", 30000)},
            {"rd.gz", Blob("rd.gz", 20000)},
            {"grub_cksum.ovri", Blob("grub", 500)},
            {"VERSION", "buildnumber=\"9000\"\n"},
            {"updater", Blob("updater", 4000)},
            // Names that a shell or an option parser would take for more.
            {"-rf", Blob("dash", 100)},
            {"m;touch${IFS}pwned", Blob("semicolon", 100)},
        };
        for (const auto &[name, content] : further_) {
            a_->writeFile(kPatch + "/" + name, content);
        }
        // The standard names, a folder and a link are never copied.
        a_->writeFile(kPatch + "/hda1.tgz", "image");
        a_->writeFile(kPatch + "/indexdb.txz", "index");
        a_->writeFile(kPatch + "/Velmorin.sig", "signature");
        a_->writeFile(kPatch + "/packages/app.spk", "app");
        a_->symlink("zImage", kPatch + "/zImage.link");
    }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto &[name, content] : further_) {
            names.push_back(name);
        }
        return names;
    }

    // The patch's list: the further files' lines and the image's.
    std::string WriteList(const std::vector<std::string> &names)
    {
        std::string lines = ListLines(*a_, kPatch, names);
        a_->writeFile(kPatch + "/checksum.ovri", lines + ListLines(*a_, kPatch, {"hda1.tgz"}));
        return lines;
    }

    // Runs the backup; its messages.
    std::vector<std::string> RunBackup(int expected)
    {
        const size_t before = a_->syslog().size();
        EXPECT_EQ(a_->call([&] {
            EnterRun(kPatch);
            EXPECT_EQ(UPDTSystemMigrationBackup(), expected);
            ExpectTmpRootUnmounted();
            return ::testing::Test::HasFailure() ? 1 : 0;
        }), 0);
        return logmatch::Messages(*a_, before, LOG_ERR);
    }

    std::unique_ptr<sandbox::Appliance> a_;
    Files further_;
};

std::multiset<std::string> LinesOf(const std::string &text)
{
    const std::vector<std::string> lines = logmatch::Lines(text);
    return {lines.begin(), lines.end()};
}

TEST_F(Backup, FurtherFilesAndTheirLinesOnTheSystemPartition)
{
    const std::string lines = WriteList(Names());
    std::vector<std::string> messages = RunBackup(0);
    EXPECT_TRUE(Has(messages, "successfully backup image for System Migration in path (/tmpRoot/.ovri/patch)."));

    Files copied = DeviceFolder(*a_, "/.ovri/patch");
    ASSERT_EQ(copied.count("checksum.ovri"), 1u);
    EXPECT_EQ(LinesOf(copied["checksum.ovri"]), LinesOf(lines));
    copied.erase("checksum.ovri");
    EXPECT_EQ(copied, further_);
    EXPECT_FALSE(a_->exists(kPatch + "/pwned"));
    EXPECT_FALSE(a_->exists("/pwned"));
    EXPECT_FALSE(a_->exists("/tmp/checksum.ovri.recover"));

    // The recover-patch check accepts the copy.
    EXPECT_EQ(a_->call([&] {
        char dev[32] = {};
        OVRIDiskSysDevicePathGet(dev, sizeof(dev));
        EXPECT_EQ(UPDTMountRootPartition(dev), 0);
        EXPECT_EQ(OvricksumDirVerify(kRecover.c_str()), 0);
        EXPECT_EQ(OVRIBootVerifyPatch(kRecover.c_str()), 0);
        UPDTUnmount(UPDT_TMP_ROOT);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }), 0);
}

// A file's lines are picked by grep's case-free match of its name: a name
// that stands in another file's line, in other letters too, brings that
// line along.
TEST_F(Backup, LinesPickedWithoutRegardToCase)
{
    further_["IMAGE"] = Blob("IMAGE", 300);
    a_->writeFile(kPatch + "/IMAGE", further_["IMAGE"]);
    WriteList(Names());
    RunBackup(0);
    Files copied = DeviceFolder(*a_, "/.ovri/patch");
    const std::vector<std::string> lines = logmatch::Lines(copied["checksum.ovri"]);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.find(" zImage ") != std::string::npos; }),
              2);
    EXPECT_EQ(lines.size(), further_.size() + 1);
}

struct BackupFailure {
    const char *name;
    std::function<void(sandbox::Appliance &, Files &)> arrange;
    std::vector<std::string> messages;
};

class BackupFails : public Backup, public ::testing::WithParamInterface<BackupFailure> {};

TEST_P(BackupFails, LogsAndLeavesNoList)
{
    GetParam().arrange(*a_, further_);
    std::vector<std::string> messages = RunBackup(-1);
    for (const std::string &m : GetParam().messages) {
        EXPECT_TRUE(Has(messages, m)) << m;
    }
    EXPECT_EQ(DeviceFolder(*a_, "/.ovri/patch").count("checksum.ovri"), 0u);
}

void ListAllBut(sandbox::Appliance &a, const Files &files, const std::string &left)
{
    std::vector<std::string> names;
    for (const auto &[name, content] : files) {
        if (name != left) {
            names.push_back(name);
        }
    }
    a.writeFile(kPatch + "/checksum.ovri", ListLines(a, kPatch, names));
}

void ListAll(sandbox::Appliance &a, const Files &files)
{
    ListAllBut(a, files, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupFails,
    ::testing::Values(
        BackupFailure{"file_without_line", [](sandbox::Appliance &a, Files &f) { ListAllBut(a, f, "rd.gz"); },
                      {"failed to get checksum, file(rd.gz), Error[1]",
                       "fail to back up image to /tmpRoot/.ovri/patch"}},
        BackupFailure{"file_larger_than_partition",
                      [](sandbox::Appliance &a, Files &f) {
                          f["huge.img"] = Noise(10u << 20, 9);
                          a.writeFile(kPatch + "/huge.img", f["huge.img"]);
                          ListAll(a, f);
                      },
                      {"not enough space.",
                       "fail to backup image files. file(huge.img), to path(/tmpRoot/.ovri/patch)",
                       "fail to back up image to /tmpRoot/.ovri/patch"}},
        // The file is picked by its line, but the list names another file.
        BackupFailure{"line_in_other_letters",
                      [](sandbox::Appliance &a, Files &f) {
                          ListAll(a, f);
                          std::string list = a.readFile(kPatch + "/checksum.ovri");
                          list.replace(list.find(" zImage "), 8, " ZIMAGE ");
                          a.writeFile(kPatch + "/checksum.ovri", list);
                      },
                      {"fail to back up image to /tmpRoot/.ovri/patch"}},
        BackupFailure{"more_names_than_rows",
                      [](sandbox::Appliance &a, Files &f) {
                          for (int i = 0; i < 32; ++i) {
                              a.writeFile(kPatch + "/extra" + std::to_string(i), "x");
                          }
                          ListAll(a, f);
                      },
                      {"fail to get system patch file names"}},
        BackupFailure{"no_system_device",
                      [](sandbox::Appliance &a, Files &f) {
                          ListAll(a, f);
                          // As a model without RAID, the system device is a disk partition
                          // that is missing.
                          a.writeFile("/etc.defaults/ovriinfo.conf", "supportraid=\"no\"\n");
                      },
                      {"fail to mount root partition at /tmpRoot"}},
        BackupFailure{"nothing_to_copy",
                      [](sandbox::Appliance &a, Files &f) {
                          for (const auto &[name, content] : f) {
                              a.remove(kPatch + "/" + name);
                          }
                          a.remove(kPatch + "/zImage.link");
                          a.writeFile(kPatch + "/checksum.ovri", "");
                      },
                      {"failed to update recover patch checksum", "fail to back up image to /tmpRoot/.ovri/patch"}}),
    testcase::ByRowName());

}  // namespace
