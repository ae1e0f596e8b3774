// Version records read in a throwaway appliance: the running system's own
// settings under "/" and a patch's "VERSION" in "/patch", with the lines
// each failure leaves in the system log.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/bare.h"
#include "tests/support/case_rows.h"
#include "tests/support/log_match.h"
#include "updater/updater_version.h"

namespace {

// The system call is given a root such as "/" and adds its own separator before this path, so the
// expected log lines name "///etc.defaults/ovriinfo.conf": "/" + "/" +
// "/etc.defaults/ovriinfo.conf".
constexpr char kInfo[] = "/etc.defaults/ovriinfo.conf";
constexpr char kVersion[] = "/etc.defaults/VERSION";
constexpr char kPatchDir[] = "/patch";
// The patch call takes only the folder kPatchDir; its log lines name this path with a single
// slash, unlike the system call's.
constexpr char kPatchFile[] = "/patch/VERSION";

// Key edits of a case: a value replaces the key's line, nullopt removes it.
using Edits = std::map<std::string, std::optional<std::string>>;
using Lines = std::vector<std::pair<std::string, std::string>>;

// Values are written quoted as in the real files; every filled record expects rec.unique as
// ovri_x86_ds0000 without quotes, so the reader strips them.
const Lines kSystemInfo = {{"unique", "\"ovri_x86_ds0000\""}, {"os_name", "\"QOR\""}};
// The record's version is major * 100 + minor: 6 and 2 give 602. The table shows no clamping:
// minor 105 gives 605, minor -2 gives 598, major 0 with minor 99 gives 99.
const Lines kSystemVersion = {{"majorversion", "\"6\""},    {"minorversion", "\"2\""},
                              {"buildphase", "\"3\""},      {"productversion", "\"6.2.4\""},
                              {"buildnumber", "\"25556\""}, {"smallfixnumber", "\"0\""}};
// Besides the version keys the patch file carries four unquoted extract sizes; every filled patch
// record expects extractsize 1048576.
const Lines kPatchVersion = {
    {"unique", "\"ovri_x86_ds0000\""}, {"majorversion", "\"7\""},
    {"minorversion", "\"1\""},         {"buildphase", "\"2\""},
    {"productversion", "\"7.1\""},     {"buildnumber", "\"42218\""},
    {"extractsize", "1048576"},        {"packageextractsize", "20480"},
    {"indexdbextractsize", "3072"},    {"ovrihdpackimgextractsize", "4096"},
};

// A key-value file from its lines with the case's edits applied; a comment
// line with a wrong value shows that comments never count.
std::string KeyFile(const Lines &lines, const Edits &edits)
{
    std::string text = "# majorversion=\"9\"\n";
    for (const auto &[key, value] : lines) {
        // The same Edits map is applied to both system files, so an edit of a key that a file does
        // not list, such as os_name for VERSION, leaves that file alone; lines keep the order of
        // `lines`, not the map's.
        auto edit = edits.find(key);
        if (edit == edits.end()) {
            // An unedited key keeps its value exactly as listed, quotes included.
            text += key + "=" + value + "\n";
        } else if (edit->second) {
            // A replacement value is written raw, so a case supplies its own quotes or blanks; an
            // empty string gives a line "key=" with no value. A nullopt edit takes neither branch,
            // which drops the line.
            text += key + "=" + *edit->second + "\n";
        }
    }
    return text;
}

// Fills a record with a pattern, to see whether a call wrote it.
template <typename T>
T Untouched()
{
    // The 0xA5 pattern covers every byte, padding included, so a record a call never wrote
    // compares equal to a second fresh Untouched of the same type.
    T rec;
    memset(&rec, 0xA5, sizeof(rec));
    return rec;
}

template <typename T>
bool SameBytes(const T &a, const T &b)
{
    // The comparison covers padding too, which is why both sides must come from Untouched rather
    // than from value-initialisation.
    return memcmp(&a, &b, sizeof(T)) == 0;
}

// Failures set err to small codes (6, 7, 8, 9 in these tables); this sentinel shows that a
// successful or rejected call left err alone.
constexpr int kUntouchedErr = -77;

// Runs one call in the appliance and compares the lines this source logged
// during it with the expected one (empty: nothing at all). Every line bears
// the source's name and line as its prefix.
void ExpectCallLogs(sandbox::Appliance &a, const std::function<int()> &call, const std::string &log)
{
    // Only lines appended after this index count, so logs of earlier cases in a shared appliance
    // do not leak into this one.
    size_t before = a.syslog().size();
    EXPECT_EQ(a.call(call), 0);
    // The version records belong to the source unit "updater_util".
    std::vector<std::string> texts = logmatch::Messages(a, before, LOG_ERR, "updater_util:# ");
    // An empty expectation demands no line at all; otherwise exactly one line, so a call that logs
    // two error lines fails even if the first matches.
    EXPECT_EQ(texts, log.empty() ? std::vector<std::string>{} : std::vector<std::string>{log});
}

int Verdict()
{
    // HasFailure reports any failure of the current test so far, not just of this call.
    return ::testing::Test::HasFailure() ? 1 : 0;
}

struct SystemCase {
    const char *what;
    Edits edits;
    int rc;
    int err;      // kUntouchedErr when it must stay as it was
    bool filled;  // the record was written
    int32_t version;
    int32_t buildnumber;
    const char *productversion;
    const char *os_name;
    std::string log;
};

// One appliance serves every row; each row rewrites both files, so no edit carries over into the
// next row.
TEST(SystemVersion, Table)
{
    const std::string k33(33, 'p');
    // The suffix is the build number as written, then major and minor: "0, 6, 2". These rows
    // return -1 with err 6 yet expect a filled record, so the record is written before this check
    // rejects it.
    const std::string kBadVersion = "bad buildnumber or version of system in [/]: ";
    const std::vector<SystemCase> cases = {
        {"valid", {}, 0, kUntouchedErr, true, 602, 25556, "6.2.4", "QOR", ""},
        {"own os name", {{"os_name", "QORSTOR"}}, 0, kUntouchedErr, true, 602, 25556, "6.2.4", "QORSTOR", ""},
        {"os name absent", {{"os_name", std::nullopt}}, 0, kUntouchedErr, true, 602, 25556, "6.2.4", "QOR",
         ""},
        {"os name too long", {{"os_name", "QORSTORGE"}}, 0, kUntouchedErr, true, 602, 25556, "6.2.4", "QOR",
         ""},
        {"minor above 99", {{"minorversion", "105"}}, 0, kUntouchedErr, true, 605, 25556, "6.2.4", "QOR", ""},
        {"negative minor", {{"minorversion", "-2"}}, 0, kUntouchedErr, true, 598, 25556, "6.2.4", "QOR", ""},
        {"product absent", {{"productversion", std::nullopt}}, 0, kUntouchedErr, true, 602, 25556, "", "QOR",
         ""},
        {"product too long", {{"productversion", k33}}, 0, kUntouchedErr, true, 602, 25556, "", "QOR",
         "fail to read porduct version in ///etc.defaults/VERSION"},
        {"build with letters", {{"buildnumber", "7321abc"}}, 0, kUntouchedErr, true, 602, 7321, "6.2.4",
         "QOR", ""},
        {"unique absent", {{"unique", std::nullopt}}, -1, 8, false, 0, 0, nullptr, nullptr,
         "fail to read company in ///etc.defaults/ovriinfo.conf"},
        {"unique absent, version broken too", {{"unique", std::nullopt}, {"majorversion", std::nullopt}}, -1,
         8, false, 0, 0, nullptr, nullptr, "fail to read company in ///etc.defaults/ovriinfo.conf"},
        {"unique empty", {{"unique", ""}}, -1, 8, false, 0, 0, nullptr, nullptr,
         "fail to read company in ///etc.defaults/ovriinfo.conf"},
        {"major absent", {{"majorversion", std::nullopt}}, -1, 6, false, 0, 0, nullptr, nullptr,
         "fail to read major version in ///etc.defaults/VERSION"},
        {"major too long", {{"majorversion", "00006"}}, -1, 6, false, 0, 0, nullptr, nullptr,
         "fail to read major version in ///etc.defaults/VERSION"},
        {"minor absent", {{"minorversion", std::nullopt}}, -1, 6, false, 0, 0, nullptr, nullptr,
         "fail to read minor version in ///etc.defaults/VERSION"},
        {"build phase absent", {{"buildphase", std::nullopt}}, -1, 6, false, 0, 0, nullptr, nullptr,
         "fail to read buildphase in ///etc.defaults/VERSION"},
        {"build absent", {{"buildnumber", std::nullopt}}, -1, 6, false, 0, 0, nullptr, nullptr,
         "fail to read buildnumber in ///etc.defaults/VERSION"},
        {"build empty", {{"buildnumber", ""}}, -1, 6, false, 0, 0, nullptr, nullptr,
         "fail to read buildnumber in ///etc.defaults/VERSION"},
        {"build of nine digits", {{"buildnumber", "123456789"}}, -1, 6, false, 0, 0, nullptr, nullptr,
         "fail to read buildnumber in ///etc.defaults/VERSION"},
        {"build 0", {{"buildnumber", "0"}}, -1, 6, true, 602, 0, "6.2.4", "QOR", kBadVersion + "0, 6, 2"},
        {"build without digits", {{"buildnumber", "abc"}}, -1, 6, true, 602, 0, "6.2.4", "QOR",
         kBadVersion + "abc, 6, 2"},
        {"major 0", {{"majorversion", "0"}, {"minorversion", "99"}}, -1, 6, true, 99, 25556, "6.2.4", "QOR",
         kBadVersion + "25556, 0, 99"},
    };
    // The table rows also fix the reading order: with unique and majorversion both absent the
    // result is still err 8 and the company line, so ovriinfo.conf is read first.
    sandbox::Appliance a(sandbox::Bare());
    for (const SystemCase &c : cases) {
        SCOPED_TRACE(c.what);
        a.writeFile(kInfo, KeyFile(kSystemInfo, c.edits));
        a.writeFile(kVersion, KeyFile(kSystemVersion, c.edits));
        ExpectCallLogs(
            a,
            [&] {
                SYSTEM_VERSION_INFO rec = Untouched<SYSTEM_VERSION_INFO>();
                int err = kUntouchedErr;
                EXPECT_EQ(UPDTSystemVersionGet("/", &rec, &err), c.rc);
                EXPECT_EQ(err, c.err);
                // A row that fails while reading must leave the record byte for byte as the
                // pattern set it.
                if (!c.filled) {
                    EXPECT_TRUE(SameBytes(rec, Untouched<SYSTEM_VERSION_INFO>()));
                    return Verdict();
                }
                EXPECT_EQ(rec.version, c.version);
                EXPECT_EQ(rec.buildnumber, c.buildnumber);
                EXPECT_STREQ(rec.productversion, c.productversion);
                EXPECT_STREQ(rec.os_name, c.os_name);
                EXPECT_STREQ(rec.unique, "ovri_x86_ds0000");
                return Verdict();
            },
            c.log);
    }
}

TEST(SystemVersion, FieldsOfAValidSystem)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(kInfo, KeyFile(kSystemInfo, {}));
    // A value padded with blanks and quotes around a negative number, " \"-17\" ", reads as -17.
    a.writeFile(kVersion, KeyFile(kSystemVersion, {{"buildphase", " \"-17\" "}}));
    ExpectCallLogs(
        a,
        [] {
            // Value-initialised here, since every field of interest is checked explicitly.
            SYSTEM_VERSION_INFO rec{};
            int err = kUntouchedErr;
            EXPECT_EQ(UPDTSystemVersionGet("/", &rec, &err), 0);
            EXPECT_EQ(rec.majorversion, 6);
            EXPECT_EQ(rec.minorversion, 2);
            EXPECT_EQ(rec.buildphase, -17);
            EXPECT_EQ(err, kUntouchedErr);
            return Verdict();
        },
        "");
}

// A root so long that its settings paths would be cut to their 127 bytes
// reads nothing, even where the cut paths name files that hold a version.
TEST(SystemVersion, RootTooLongForThePathReadsNothing)
{
    // 127 bytes end five characters into the file names:
    // "<root>//etc.defaults/ovrii" and "<root>//etc.defaults/VERSI".
    const std::string root = "/" + std::string(127 - std::string("//etc.defaults/").size() - 5 - 1, 'r');
    sandbox::Appliance a(sandbox::Bare());
    // The root below is 107 bytes, so "<root>//etc.defaults/" is 122 and the cut keeps five more
    // characters. The files are written at the cut paths, so a reader that truncated silently
    // would find a valid version there.
    a.writeFile((root + "//etc.defaults/ovriinfo.conf").substr(0, 127), KeyFile(kSystemInfo, {}));
    a.writeFile((root + "//etc.defaults/VERSION").substr(0, 127), KeyFile(kSystemVersion, {}));
    ExpectCallLogs(
        a,
        [&] {
            SYSTEM_VERSION_INFO rec = Untouched<SYSTEM_VERSION_INFO>();
            int err = kUntouchedErr;
            // The call fails at the first file with err 8, the same as a missing unique, and its
            // log line names the cut path, so VERSION is never reached.
            EXPECT_EQ(UPDTSystemVersionGet(root.c_str(), &rec, &err), -1);
            EXPECT_EQ(err, 8);
            EXPECT_TRUE(SameBytes(rec, Untouched<SYSTEM_VERSION_INFO>()));
            return Verdict();
        },
        "fail to read company in " + (root + "//etc.defaults/ovriinfo.conf").substr(0, 127));
}

// Unlike SystemCase there is no os_name; failures give err 9 for unique and 7 for every other
// field.
struct PatchCase {
    const char *what;
    Edits edits;
    int rc;
    int err;
    bool filled;
    int32_t version;
    int32_t buildnumber;
    const char *productversion;
    std::string log;
};

TEST(PatchVersion, Table)
{
    // The patch message names the whole file path in brackets, unlike the system message, which
    // names the root.
    const std::string kBadVersion = "bad buildnumber or version of patch in [/patch/VERSION]: ";
    const std::vector<PatchCase> cases = {
        {"valid", {}, 0, kUntouchedErr, true, 701, 42218, "7.1", ""},
        {"quoted size and blanks", {{"extractsize", "  \"1048576\"  "}}, 0, kUntouchedErr, true, 701, 42218,
         "7.1", ""},
        {"product absent", {{"productversion", std::nullopt}}, 0, kUntouchedErr, true, 701, 42218, "", ""},
        {"product too long", {{"productversion", std::string(33, 'p')}}, 0, kUntouchedErr, true, 701, 42218,
         "", "Fail to read new product version"},
        {"version 100", {{"majorversion", "1"}, {"minorversion", "0"}}, 0, kUntouchedErr, true, 100, 42218,
         "7.1", ""},
        {"unique absent", {{"unique", std::nullopt}}, -1, 9, false, 0, 0, nullptr, ""},
        {"unique absent, sizes too", {{"unique", std::nullopt}, {"extractsize", std::nullopt}}, -1, 9, false,
         0, 0, nullptr, ""},
        {"unique too long", {{"unique", std::string(129, 'u')}}, -1, 9, false, 0, 0, nullptr, ""},
        {"major absent", {{"majorversion", std::nullopt}}, -1, 7, false, 0, 0, nullptr,
         "Fail to read new major version"},
        {"minor absent", {{"minorversion", std::nullopt}}, -1, 7, false, 0, 0, nullptr,
         "Fail to read new minor version"},
        {"build phase too long", {{"buildphase", std::string(17, '1')}}, -1, 7, false, 0, 0, nullptr,
         "Fail to read new build phase"},
        {"build absent", {{"buildnumber", std::nullopt}}, -1, 7, false, 0, 0, nullptr,
         "Fail to read new build number"},
        {"extract size absent", {{"extractsize", std::nullopt}}, -1, 7, false, 0, 0, nullptr,
         "Fail to get patch size"},
        {"package size absent", {{"packageextractsize", std::nullopt}}, -1, 7, false, 0, 0, nullptr,
         "Fail to get package size"},
        {"indexdb size empty", {{"indexdbextractsize", ""}}, -1, 7, false, 0, 0, nullptr,
         "Fail to get indexdb size"},
        {"image size absent", {{"ovrihdpackimgextractsize", std::nullopt}}, -1, 7, false, 0, 0, nullptr,
         "Fail to get ovrihdpack size"},
        {"image size too long", {{"ovrihdpackimgextractsize", std::string(128, '9')}}, -1, 7, false, 0, 0,
         nullptr, "Fail to get ovrihdpack size"},
        {"build 0", {{"buildnumber", "0"}}, -1, 7, true, 701, 0, "7.1", kBadVersion + "0, 7, 1"},
        {"major 0", {{"majorversion", "\"0\""}}, -1, 7, true, 1, 42218, "7.1", kBadVersion + "42218, 0, 1"},
    };
    // Only VERSION is rewritten per row; unique absent or 129 bytes long fails with err 9 and logs
    // nothing, while a 17-character build phase or a 128-digit size fails with err 7 and its own
    // line.
    sandbox::Appliance a(sandbox::Bare());
    for (const PatchCase &c : cases) {
        SCOPED_TRACE(c.what);
        a.writeFile(kPatchFile, KeyFile(kPatchVersion, c.edits));
        ExpectCallLogs(
            a,
            [&] {
                PATCH_VERSION_INFO rec = Untouched<PATCH_VERSION_INFO>();
                int err = kUntouchedErr;
                EXPECT_EQ(UPDTPatchVersionGet(kPatchDir, &rec, &err), c.rc);
                EXPECT_EQ(err, c.err);
                if (!c.filled) {
                    EXPECT_TRUE(SameBytes(rec, Untouched<PATCH_VERSION_INFO>()));
                    return Verdict();
                }
                EXPECT_EQ(rec.version, c.version);
                EXPECT_EQ(rec.buildnumber, c.buildnumber);
                EXPECT_STREQ(rec.productversion, c.productversion);
                EXPECT_STREQ(rec.unique, "ovri_x86_ds0000");
                // Even the row that pads extractsize with blanks and quotes expects 1048576, so
                // both are stripped before the number is read.
                EXPECT_EQ(rec.extractsize, 1048576);
                return Verdict();
            },
            c.log);
    }
}

// The sizes are the patch's word and may be anything a 64-bit number holds;
// they are read as they stand, saturated rather than wrapped.
TEST(PatchVersion, SizesAsTheyStand)
{
    sandbox::Appliance a(sandbox::Bare());
    // 8589934592 is 2^33, beyond 32 bits; -5 stays negative; the 23-digit value saturates to
    // INT64_MAX; "12kB" yields its leading digits, 12.
    a.writeFile(kPatchFile, KeyFile(kPatchVersion, {{"extractsize", "8589934592"},
                                                    {"packageextractsize", "-5"},
                                                    {"indexdbextractsize", "99999999999999999999999"},
                                                    {"ovrihdpackimgextractsize", "12kB"}}));
    ExpectCallLogs(
        a,
        [] {
            PATCH_VERSION_INFO rec{};
            int err = kUntouchedErr;
            EXPECT_EQ(UPDTPatchVersionGet(kPatchDir, &rec, &err), 0);
            EXPECT_EQ(rec.majorversion, 7);
            EXPECT_EQ(rec.minorversion, 1);
            EXPECT_EQ(rec.buildphase, 2);
            EXPECT_EQ(rec.extractsize, 8589934592LL);
            EXPECT_EQ(rec.packageextractsize, -5);
            EXPECT_EQ(rec.indexdbextractsize, INT64_MAX);
            EXPECT_EQ(rec.ovrihdpackimgextractsize, 12);
            EXPECT_EQ(err, kUntouchedErr);
            return Verdict();
        },
        "");
}

// "VERSION" itself must be a non-empty regular file its owner may read, not
// a link to one.
struct VersionFileCase {
    // The name is what ByRowName shows as the parameterised case's suffix.
    const char *name;
    std::function<void(sandbox::Appliance &)> make;
    int rc;
};

using testcase::PrintTo;

std::vector<VersionFileCase> VersionFileCases()
{
    const std::string good = KeyFile(kPatchVersion, {});
    return {
        {"absent", [](sandbox::Appliance &a) { a.makeDir(kPatchDir); }, -1},
        {"empty", [](sandbox::Appliance &a) { a.writeFile(kPatchFile, ""); }, -1},
        {"directory", [](sandbox::Appliance &a) { a.makeDir(kPatchFile); }, -1},
        {"owner may not read", [good](sandbox::Appliance &a) { a.writeFile(kPatchFile, good, 0044); }, -1},
        // Never followed: it could lead to any file of the appliance.
        {"link to a good file",
         [good](sandbox::Appliance &a) {
             a.writeFile("/patch/real", good);
             // The relative target "real" resolves inside /patch, next to the link, to a file with
             // valid content.
             a.symlink("real", kPatchFile);
         },
         -1},
    };
}

class PatchVersionFile : public ::testing::TestWithParam<VersionFileCase> {};

TEST_P(PatchVersionFile, UnusableVersionFile)
{
    const VersionFileCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    c.make(a);
    ExpectCallLogs(
        a,
        [&] {
            PATCH_VERSION_INFO rec = Untouched<PATCH_VERSION_INFO>();
            int err = kUntouchedErr;
            EXPECT_EQ(UPDTPatchVersionGet(kPatchDir, &rec, &err), c.rc);
            // Every unusable file gives err 7, the same code as a bad field inside a good file,
            // and exactly one log line, "the file [/patch/VERSION]".
            EXPECT_EQ(err, c.rc == 0 ? kUntouchedErr : 7);
            // Comparing with rc != 0 makes one line cover both outcomes: untouched on failure,
            // written on success.
            EXPECT_EQ(SameBytes(rec, Untouched<PATCH_VERSION_INFO>()), c.rc != 0);
            return Verdict();
        },
        c.rc == 0 ? "" : "the file [/patch/VERSION]");
}

INSTANTIATE_TEST_SUITE_P(Table, PatchVersionFile, ::testing::ValuesIn(VersionFileCases()),
                         testcase::ByRowName());

TEST(VersionRecords, NullArgumentsTouchNothing)
{
    // Left uninitialised here; each call's lambda resets all three before running.
    SYSTEM_VERSION_INFO sys;
    PATCH_VERSION_INFO patch;
    int err;
    // Each call nulls exactly one of the three arguments; all must return -1, log "bad parameters"
    // once and write neither record nor err.
    const std::function<int()> calls[] = {
        [&] { return UPDTSystemVersionGet(nullptr, &sys, &err); },
        [&] { return UPDTSystemVersionGet("/", nullptr, &err); },
        [&] { return UPDTSystemVersionGet("/", &sys, nullptr); },
        [&] { return UPDTPatchVersionGet(nullptr, &patch, &err); },
        [&] { return UPDTPatchVersionGet(kPatchDir, nullptr, &err); },
        [&] { return UPDTPatchVersionGet(kPatchDir, &patch, nullptr); },
    };
    sandbox::Appliance a(sandbox::Bare());
    // Valid files are present, so a -1 can only come from the null argument and not from a missing
    // file.
    a.writeFile(kInfo, KeyFile(kSystemInfo, {}));
    a.writeFile(kVersion, KeyFile(kSystemVersion, {}));
    a.writeFile(kPatchFile, KeyFile(kPatchVersion, {}));
    for (const auto &call : calls) {
        ExpectCallLogs(
            a,
            [&] {
                // Both records are reset before every call, so a write by one call cannot mask or
                // be blamed on another.
                sys = Untouched<SYSTEM_VERSION_INFO>();
                patch = Untouched<PATCH_VERSION_INFO>();
                err = kUntouchedErr;
                EXPECT_EQ(call(), -1);
                EXPECT_EQ(err, kUntouchedErr);
                EXPECT_TRUE(SameBytes(sys, Untouched<SYSTEM_VERSION_INFO>()));
                EXPECT_TRUE(SameBytes(patch, Untouched<PATCH_VERSION_INFO>()));
                return Verdict();
            },
            "bad parameters");
    }
}

}  // namespace
