// Version records read from real files in a private folder: the system's
// two settings files under a root, and a patch's "VERSION".
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "updater/updater_version.h"

namespace
{

// Key edits of a case: a value replaces the key's line, nullopt removes it.
using Edits = std::map<std::string, std::optional<std::string>>;
using Lines = std::vector<std::pair<std::string, std::string>>;

const Lines kSystemInfo = {{"unique", "\"ovri_x86_ds0000\""}, {"os_name", "\"QOR\""}};
const Lines kSystemVersion = {{"majorversion", "\"6\""},    {"minorversion", "\"2\""},
                              {"buildphase", "\"3\""},      {"productversion", "\"6.2.4\""},
                              {"buildnumber", "\"25556\""}, {"smallfixnumber", "\"0\""}};
const Lines kPatchVersion = {
    {"unique", "\"ovri_x86_ds0000\""}, {"majorversion", "\"7\""},
    {"minorversion", "\"1\""},         {"buildphase", "\"2\""},
    {"productversion", "\"7.1\""},     {"buildnumber", "\"42218\""},
    {"extractsize", "1048576"},        {"packageextractsize", "20480"},
    {"indexdbextractsize", "3072"},    {"ovrihdpackimgextractsize", "4096"},
};

class TempDir
{
public:
    TempDir()
    {
        char tmpl[] = "/tmp/ovri-version-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf -- '" + path_ + "'").c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A key-value file from its lines with the case's edits applied; a comment
// line with a wrong value shows that comments never count.
void WriteKeyFile(const std::string &path, const Lines &lines, const Edits &edits)
{
    std::ofstream out(path);
    out << "# majorversion=\"9\"\n";
    for (const auto &[key, value] : lines) {
        auto edit = edits.find(key);
        if (edit == edits.end()) {
            out << key << "=" << value << "\n";
        } else if (edit->second) {
            out << key << "=" << *edit->second << "\n";
        }
    }
}

// Fills a record with a pattern, to see whether a call wrote it.
template <typename T>
T Untouched()
{
    T rec;
    memset(&rec, 0xA5, sizeof(rec));
    return rec;
}

template <typename T>
bool SameBytes(const T &a, const T &b)
{
    return memcmp(&a, &b, sizeof(T)) == 0;
}

constexpr int kUntouchedErr = -77;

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
};

TEST(SystemVersion, Table)
{
    const std::string k33(33, 'p');
    const std::vector<SystemCase> cases = {
        {"valid", {}, 0, kUntouchedErr, true, 602, 25556, "6.2.4", "QOR"},
        {"own os name", {{"os_name", "QORSTOR"}}, 0, kUntouchedErr, true, 602, 25556, "6.2.4", "QORSTOR"},
        {"os name absent", {{"os_name", std::nullopt}}, 0, kUntouchedErr, true, 602, 25556, "6.2.4", "QOR"},
        {"os name too long", {{"os_name", "QORSTORGE"}}, 0, kUntouchedErr, true, 602, 25556, "6.2.4", "QOR"},
        {"minor above 99", {{"minorversion", "105"}}, 0, kUntouchedErr, true, 605, 25556, "6.2.4", "QOR"},
        {"negative minor", {{"minorversion", "-2"}}, 0, kUntouchedErr, true, 598, 25556, "6.2.4", "QOR"},
        {"product absent", {{"productversion", std::nullopt}}, 0, kUntouchedErr, true, 602, 25556, "", "QOR"},
        {"product too long", {{"productversion", k33}}, 0, kUntouchedErr, true, 602, 25556, "", "QOR"},
        {"build with letters",
         {{"buildnumber", "7321abc"}},
         0,
         kUntouchedErr,
         true,
         602,
         7321,
         "6.2.4",
         "QOR"},
        {"unique absent", {{"unique", std::nullopt}}, -1, 8, false, 0, 0, nullptr, nullptr},
        {"unique absent, version broken too",
         {{"unique", std::nullopt}, {"majorversion", std::nullopt}},
         -1,
         8,
         false,
         0,
         0,
         nullptr,
         nullptr},
        {"unique empty", {{"unique", ""}}, -1, 8, false, 0, 0, nullptr, nullptr},
        {"major absent", {{"majorversion", std::nullopt}}, -1, 6, false, 0, 0, nullptr, nullptr},
        {"major too long", {{"majorversion", "00006"}}, -1, 6, false, 0, 0, nullptr, nullptr},
        {"minor absent", {{"minorversion", std::nullopt}}, -1, 6, false, 0, 0, nullptr, nullptr},
        {"build phase absent", {{"buildphase", std::nullopt}}, -1, 6, false, 0, 0, nullptr, nullptr},
        {"build absent", {{"buildnumber", std::nullopt}}, -1, 6, false, 0, 0, nullptr, nullptr},
        {"build empty", {{"buildnumber", ""}}, -1, 6, false, 0, 0, nullptr, nullptr},
        {"build of nine digits", {{"buildnumber", "123456789"}}, -1, 6, false, 0, 0, nullptr, nullptr},
        {"build 0", {{"buildnumber", "0"}}, -1, 6, true, 602, 0, "6.2.4", "QOR"},
        {"build without digits", {{"buildnumber", "abc"}}, -1, 6, true, 602, 0, "6.2.4", "QOR"},
        {"major 0", {{"majorversion", "0"}, {"minorversion", "99"}}, -1, 6, true, 99, 25556, "6.2.4", "QOR"},
    };
    for (const SystemCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        ASSERT_EQ(mkdir((root.path() + "/etc.defaults").c_str(), 0755), 0);
        WriteKeyFile(root.path() + "/etc.defaults/ovriinfo.conf", kSystemInfo, c.edits);
        WriteKeyFile(root.path() + "/etc.defaults/VERSION", kSystemVersion, c.edits);

        SYSTEM_VERSION_INFO rec = Untouched<SYSTEM_VERSION_INFO>();
        int err = kUntouchedErr;
        EXPECT_EQ(UPDTSystemVersionGet(root.path().c_str(), &rec, &err), c.rc);
        EXPECT_EQ(err, c.err);
        if (!c.filled) {
            EXPECT_TRUE(SameBytes(rec, Untouched<SYSTEM_VERSION_INFO>()));
            continue;
        }
        EXPECT_EQ(rec.version, c.version);
        EXPECT_EQ(rec.buildnumber, c.buildnumber);
        EXPECT_STREQ(rec.productversion, c.productversion);
        EXPECT_STREQ(rec.os_name, c.os_name);
        EXPECT_STREQ(rec.unique, "ovri_x86_ds0000");
    }
}

TEST(SystemVersion, FieldsOfAValidSystem)
{
    TempDir root;
    ASSERT_EQ(mkdir((root.path() + "/etc.defaults").c_str(), 0755), 0);
    WriteKeyFile(root.path() + "/etc.defaults/ovriinfo.conf", kSystemInfo, {});
    WriteKeyFile(root.path() + "/etc.defaults/VERSION", kSystemVersion, {{"buildphase", " \"-17\" "}});
    SYSTEM_VERSION_INFO rec{};
    int err = kUntouchedErr;
    ASSERT_EQ(UPDTSystemVersionGet(root.path().c_str(), &rec, &err), 0);
    EXPECT_EQ(rec.majorversion, 6);
    EXPECT_EQ(rec.minorversion, 2);
    EXPECT_EQ(rec.buildphase, -17);
}

// A root so long that its settings paths would be cut to their 127 bytes
// reads nothing, even where the cut paths name files that hold a version.
TEST(SystemVersion, RootTooLongForThePathReadsNothing)
{
    TempDir base;
    // The root's length that makes 127 bytes end five characters into the
    // file names: ".../etc.defaults/ovrii" and ".../etc.defaults/VERSI".
    const size_t cchRoot = 127 - std::string("//etc.defaults/").size() - 5;
    ASSERT_LT(base.path().size() + 1, cchRoot);
    const std::string root = base.path() + "/" + std::string(cchRoot - base.path().size() - 1, 'r');
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/etc.defaults").c_str(), 0755), 0);
    WriteKeyFile((root + "//etc.defaults/ovriinfo.conf").substr(0, 127), kSystemInfo, {});
    WriteKeyFile((root + "//etc.defaults/VERSION").substr(0, 127), kSystemVersion, {});
    SYSTEM_VERSION_INFO rec = Untouched<SYSTEM_VERSION_INFO>();
    int err = kUntouchedErr;
    EXPECT_EQ(UPDTSystemVersionGet(root.c_str(), &rec, &err), -1);
    EXPECT_EQ(err, 8);
    EXPECT_TRUE(SameBytes(rec, Untouched<SYSTEM_VERSION_INFO>()));
}

struct PatchCase {
    const char *what;
    Edits edits;
    int rc;
    int err;
    bool filled;
    int32_t version;
    int32_t buildnumber;
    const char *productversion;
};

TEST(PatchVersion, Table)
{
    const std::vector<PatchCase> cases = {
        {"valid", {}, 0, kUntouchedErr, true, 701, 42218, "7.1"},
        {"quoted sizes and blanks",
         {{"extractsize", "  \"1048576\"  "}},
         0,
         kUntouchedErr,
         true,
         701,
         42218,
         "7.1"},
        {"product absent", {{"productversion", std::nullopt}}, 0, kUntouchedErr, true, 701, 42218, ""},
        {"product too long",
         {{"productversion", std::string(33, 'p')}},
         0,
         kUntouchedErr,
         true,
         701,
         42218,
         ""},
        {"unique absent", {{"unique", std::nullopt}}, -1, 9, false, 0, 0, nullptr},
        {"unique absent, sizes too",
         {{"unique", std::nullopt}, {"extractsize", std::nullopt}},
         -1,
         9,
         false,
         0,
         0,
         nullptr},
        {"unique too long", {{"unique", std::string(129, 'u')}}, -1, 9, false, 0, 0, nullptr},
        {"major absent", {{"majorversion", std::nullopt}}, -1, 7, false, 0, 0, nullptr},
        {"minor absent", {{"minorversion", std::nullopt}}, -1, 7, false, 0, 0, nullptr},
        {"build phase too long", {{"buildphase", std::string(17, '1')}}, -1, 7, false, 0, 0, nullptr},
        {"build absent", {{"buildnumber", std::nullopt}}, -1, 7, false, 0, 0, nullptr},
        {"extract size absent", {{"extractsize", std::nullopt}}, -1, 7, false, 0, 0, nullptr},
        {"package size absent", {{"packageextractsize", std::nullopt}}, -1, 7, false, 0, 0, nullptr},
        {"indexdb size absent", {{"indexdbextractsize", std::nullopt}}, -1, 7, false, 0, 0, nullptr},
        {"image size absent", {{"ovrihdpackimgextractsize", std::nullopt}}, -1, 7, false, 0, 0, nullptr},
        {"image size too long",
         {{"ovrihdpackimgextractsize", std::string(128, '9')}},
         -1,
         7,
         false,
         0,
         0,
         nullptr},
        {"build 0", {{"buildnumber", "0"}}, -1, 7, true, 701, 0, "7.1"},
        {"major 0", {{"majorversion", "0"}}, -1, 7, true, 1, 42218, "7.1"},
        {"version 100",
         {{"majorversion", "1"}, {"minorversion", "0"}},
         0,
         kUntouchedErr,
         true,
         100,
         42218,
         "7.1"},
    };
    for (const PatchCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteKeyFile(dir.path() + "/VERSION", kPatchVersion, c.edits);

        PATCH_VERSION_INFO rec = Untouched<PATCH_VERSION_INFO>();
        int err = kUntouchedErr;
        EXPECT_EQ(UPDTPatchVersionGet(dir.path().c_str(), &rec, &err), c.rc);
        EXPECT_EQ(err, c.err);
        if (!c.filled) {
            EXPECT_TRUE(SameBytes(rec, Untouched<PATCH_VERSION_INFO>()));
            continue;
        }
        EXPECT_EQ(rec.version, c.version);
        EXPECT_EQ(rec.buildnumber, c.buildnumber);
        EXPECT_STREQ(rec.productversion, c.productversion);
        EXPECT_STREQ(rec.unique, "ovri_x86_ds0000");
        EXPECT_EQ(rec.extractsize, 1048576);
    }
}

// The sizes are the patch's word and may be anything a 64-bit number holds;
// they are read as they stand, without wrapping.
TEST(PatchVersion, SizesAsTheyStand)
{
    TempDir dir;
    WriteKeyFile(dir.path() + "/VERSION", kPatchVersion,
                 {{"extractsize", "8589934592"},
                  {"packageextractsize", "-5"},
                  {"indexdbextractsize", "99999999999999999999999"},
                  {"ovrihdpackimgextractsize", "12kB"}});
    PATCH_VERSION_INFO rec{};
    int err = kUntouchedErr;
    ASSERT_EQ(UPDTPatchVersionGet(dir.path().c_str(), &rec, &err), 0);
    EXPECT_EQ(rec.majorversion, 7);
    EXPECT_EQ(rec.minorversion, 1);
    EXPECT_EQ(rec.buildphase, 2);
    EXPECT_EQ(rec.extractsize, 8589934592LL);
    EXPECT_EQ(rec.packageextractsize, -5);
    EXPECT_EQ(rec.indexdbextractsize, INT64_MAX);
    EXPECT_EQ(rec.ovrihdpackimgextractsize, 12);
    EXPECT_EQ(err, kUntouchedErr);
}

// "VERSION" itself must be a non-empty regular file its owner may read.
TEST(PatchVersion, UnusableVersionFile)
{
    struct Case {
        const char *what;
        void (*make)(const std::string &dir);
        int rc;
    };
    static const Case cases[] = {
        {"absent", [](const std::string &) {}, -1},
        {"empty", [](const std::string &d) { std::ofstream(d + "/VERSION").flush(); }, -1},
        {"directory", [](const std::string &d) { mkdir((d + "/VERSION").c_str(), 0755); }, -1},
        {"owner may not read",
         [](const std::string &d) {
             WriteKeyFile(d + "/VERSION", kPatchVersion, {});
             chmod((d + "/VERSION").c_str(), 0044);
         },
         -1},
        {"link to a good file",
         [](const std::string &d) {
             WriteKeyFile(d + "/real", kPatchVersion, {});
             ASSERT_EQ(symlink("real", (d + "/VERSION").c_str()), 0);
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.make(dir.path());
        PATCH_VERSION_INFO rec = Untouched<PATCH_VERSION_INFO>();
        int err = kUntouchedErr;
        EXPECT_EQ(UPDTPatchVersionGet(dir.path().c_str(), &rec, &err), c.rc);
        EXPECT_EQ(err, c.rc == 0 ? kUntouchedErr : 7);
        EXPECT_EQ(SameBytes(rec, Untouched<PATCH_VERSION_INFO>()), c.rc != 0);
    }
}

TEST(VersionRecords, NullArgumentsTouchNothing)
{
    TempDir dir;
    SYSTEM_VERSION_INFO sys = Untouched<SYSTEM_VERSION_INFO>();
    PATCH_VERSION_INFO patch = Untouched<PATCH_VERSION_INFO>();
    int err = kUntouchedErr;
    EXPECT_EQ(UPDTSystemVersionGet(nullptr, &sys, &err), -1);
    EXPECT_EQ(UPDTSystemVersionGet(dir.path().c_str(), nullptr, &err), -1);
    EXPECT_EQ(UPDTSystemVersionGet(dir.path().c_str(), &sys, nullptr), -1);
    EXPECT_EQ(UPDTPatchVersionGet(nullptr, &patch, &err), -1);
    EXPECT_EQ(UPDTPatchVersionGet(dir.path().c_str(), nullptr, &err), -1);
    EXPECT_EQ(UPDTPatchVersionGet(dir.path().c_str(), &patch, nullptr), -1);
    EXPECT_EQ(err, kUntouchedErr);
    EXPECT_TRUE(SameBytes(sys, Untouched<SYSTEM_VERSION_INFO>()));
    EXPECT_TRUE(SameBytes(patch, Untouched<PATCH_VERSION_INFO>()));
}

}  // namespace
