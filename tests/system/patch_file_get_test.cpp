// Listing of a patch directory's further files on real directories.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/sandbox/appliance.h"
#include "tests/support/log_match.h"
#include "tests/support/temp_dir.h"

namespace {

// The row size is 64 bytes by the cases below: a 63-character name plus its NUL fills one row, and
// 2048 bytes hold 32 rows.
constexpr int kRow = OVRI_PATCH_FILE_ROW;

class PatchFileGet : public ::testing::Test {
protected:
    std::string path(const std::string &rel) const { return dir_ + "/" + rel; }
    void touch(const std::string &in, const std::string &name) const { std::ofstream(in + "/" + name) << "x"; }

    // Lists dir into rows of the given byte size; rows beyond the size keep
    // a guard pattern that must survive.
    int list(const std::string &dir, int cb, std::set<std::string> *names, int *count)
    {
        // Sixty-four rows filled with '#' give room beyond any cb the tests use, so a write past
        // cb shows as a changed guard byte.
        rows_.assign(64, std::array<char, kRow>{});
        for (auto &r : rows_) {
            r.fill('#');
        }
        // The vector's rows lie one after another, so its data is handed over as the row array the
        // function fills.
        int rc = OVRISystemPatchFileGet(dir.c_str(), reinterpret_cast<char(*)[kRow]>(rows_.data()), cb, count);
        const char *raw = rows_.data()->data();
        // Only bytes from cb onward are checked; for cb 100 the bytes of the partial second row,
        // 64 to 99, fall below that bound and are not.
        for (size_t i = static_cast<size_t>(cb); i < rows_.size() * kRow; ++i) {
            EXPECT_EQ(raw[i], '#') << "byte " << i << " beyond the rows was written";
        }
        // On -7 the rows already filled are still valid and counted, so their names are collected
        // as on success.
        if (rc == 0 || rc == -7) {
            for (int i = 0; i < *count; ++i) {
                names->insert(rows_[i].data());
            }
        }
        return rc;
    }

    testsupport::TempDir tmp_{"patch_file_get"};
    const std::string &dir_ = tmp_.path();
    std::vector<std::array<char, kRow>> rows_;
};

const char *const kStandard[] = {"hda1.tgz",     "indexdb.txz",  "ovrihdpack_img.txz",
                                 "checksum.ovri", "Velmorin.sig", "RedBoot.msys"};

TEST_F(PatchFileGet, ListsOnlyFurtherRegularFiles)
{
    // Standard names match only exactly: "HDA1.TGZ" and "hda1.tgz.bak" are listed, and so are the
    // folder, the link and the FIFO left out as not regular files.
    for (const char *name : kStandard) {
        touch(dir_, name);
    }
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.ovri", "HDA1.TGZ", "hda1.tgz.bak"}) {
        touch(dir_, name);
    }
    ASSERT_EQ(mkdir(path("subdir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("zImage", path("link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    touch(dir_, std::string(63, 'a'));  // fills a row with its NUL
    touch(dir_, std::string(64, 'b'));  // cannot be held whole: left out

    std::set<std::string> names;
    int count = -1;
    EXPECT_EQ(list(dir_, 2048, &names, &count), 0);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(names, (std::set<std::string>{"zImage", "rd.gz", "grub_cksum.ovri", "HDA1.TGZ", "hda1.tgz.bak",
                                            std::string(63, 'a')}));
}

TEST_F(PatchFileGet, FullRowsGiveMinusSevenWithValidRows)
{
    // Rows are counted in whole 64-byte units: 2048 bytes give 32, 100 give 1 and 63 give none, so
    // one file more than there are rows gives -7 with count equal to the rows filled.
    struct Case {
        int files;
        int cb;
        int rc;
        int count;
    } cases[] = {
        {32, 2048, 0, 32},
        {33, 2048, -7, 32},
        {0, 2048, 0, 0},
        {1, 64, 0, 1},
        {2, 64, -7, 1},
        // A size that is no multiple of a row: the partial row is never used.
        {2, 100, -7, 1},
        {1, 63, -7, 0},
    };
    for (const auto &c : cases) {
        // Each case gets its own folder, such as "c33_2048", so files from earlier cases never mix
        // in.
        const std::string d = path("c" + std::to_string(c.files) + "_" + std::to_string(c.cb));
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        std::set<std::string> made;
        for (int i = 0; i < c.files; ++i) {
            touch(d, "file" + std::to_string(i));
            made.insert("file" + std::to_string(i));
        }
        std::set<std::string> names;
        int count = -1;
        EXPECT_EQ(list(d, c.cb, &names, &count), c.rc) << c.files << " files into " << c.cb;
        EXPECT_EQ(count, c.count) << c.files << " files into " << c.cb;
        EXPECT_EQ(names.size(), static_cast<size_t>(c.count));
        // Which files fill the rows follows the directory's order, so only membership in the made
        // set is checked.
        EXPECT_TRUE(std::includes(made.begin(), made.end(), names.begin(), names.end()));
    }
}

TEST_F(PatchFileGet, RefusedArgumentsLeaveTheCountAlone)
{
    char rows[2][kRow];
    int count = 77;
    EXPECT_EQ(OVRISystemPatchFileGet(nullptr, rows, sizeof(rows), &count), -1);
    EXPECT_EQ(OVRISystemPatchFileGet(dir_.c_str(), nullptr, sizeof(rows), &count), -1);
    EXPECT_EQ(OVRISystemPatchFileGet(dir_.c_str(), rows, 0, &count), -1);
    EXPECT_EQ(OVRISystemPatchFileGet(dir_.c_str(), rows, sizeof(rows), nullptr), -1);
    EXPECT_EQ(OVRISystemPatchFileGet(path("missing").c_str(), rows, sizeof(rows), &count), -5);
    touch(dir_, "plain");
    EXPECT_EQ(OVRISystemPatchFileGet(path("plain").c_str(), rows, sizeof(rows), &count), -5);
    // Refused arguments return -1, a path that is missing or no folder returns -5, and none of the
    // calls touches the count.
    EXPECT_EQ(count, 77);
}

TEST_F(PatchFileGet, FailuresAreLoggedWithSourceFileAndLine)
{
    sandbox::Appliance a;
    a.makeDir("/patch");
    for (int i = 0; i < 3; ++i) {
        // Three files into two rows of 64 bytes force the -7 and its log line.
        a.writeFile("/patch/file" + std::to_string(i), "x");
    }
    EXPECT_EQ(a.call([] {
        char rows[2][kRow];
        int count = 0;
        EXPECT_EQ(OVRISystemPatchFileGet(nullptr, rows, sizeof(rows), &count), -1);
        EXPECT_EQ(OVRISystemPatchFileGet("/nowhere", rows, sizeof(rows), &count), -5);
        EXPECT_EQ(OVRISystemPatchFileGet("/patch", rows, sizeof(rows), &count), -7);
        return 0;
    }),
              0);
    for (const char *text : {"parameter cannot be NULL", "failed to open /nowhere directory",
                             "not enough space for rgszPathInfo[][]"}) {
        // Each failure is logged at LOG_ERR under the source's name, followed by "# " and the
        // text.
        EXPECT_TRUE(logmatch::LoggedLine(a, std::string("lib/system/system_patch_file_get:# ") + text, LOG_ERR)) << text;
    }
}

TEST_F(PatchFileGet, EntriesWithoutTypeAreLookedAtWithLstat)
{
    // ext2 without its "filetype" feature gives no entry types: readdir
    // reports every entry as DT_UNKNOWN. Made and mounted in an appliance;
    // the loop device and the mount go with it.
    const std::string device = "/dev/untyped";
    const std::string mnt = "/mnt/untyped";
    sandbox::Options o;
    o.volumeBytes = 0;
    o.standIns = false;
    sandbox::Appliance a(o);
    // A 4 MiB loop device, 4 << 20 bytes, holds the file system made without the feature.
    a.addLoopDevice(device, 4 << 20, "");
    sandbox::RunResult made = a.run({"mkfs.ext2", "-q", "-F", "-O", "^filetype", "--", device});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    a.makeDir(mnt);
    a.mountDevice(device, mnt, "ext2");

    // The lambda runs through a.call, so the mount path is the appliance's and the files are made
    // inside it.
    auto listsUntypedEntries = [&] {
        touch(mnt, "zImage");
        touch(mnt, "hda1.tgz");
        EXPECT_EQ(mkdir((mnt + "/sub").c_str(), 0755), 0);
        EXPECT_EQ(symlink("zImage", (mnt + "/link").c_str()), 0);
        EXPECT_EQ(mkfifo((mnt + "/fifo").c_str(), 0600), 0);

        DIR *d = opendir(mnt.c_str());
        if (d == nullptr) {
            ADD_FAILURE() << "cannot open " << mnt;
            return 1;
        }
        // Should any entry carry a type, the lstat path is never taken and the case fails rather
        // than passing for nothing.
        bool allUnknown = true;
        while (struct dirent *e = readdir(d)) {
            allUnknown = allUnknown && e->d_type == DT_UNKNOWN;
        }
        closedir(d);
        if (!allUnknown) {
            ADD_FAILURE() << "the file system gives entry types; the case shows nothing";
            return 1;
        }

        std::set<std::string> names;
        int count = -1;
        EXPECT_EQ(list(mnt, 2048, &names, &count), 0);
        // With no types given, lstat must still drop the folder, the link and the FIFO, and
        // "hda1.tgz" is left out as a standard name.
        EXPECT_EQ(names, std::set<std::string>{"zImage"});
        EXPECT_EQ(count, 1);
        return 0;
    };
    EXPECT_EQ(a.call(listsUntypedEntries), 0);
}

}  // namespace
