// The checksum list's sampler and verifier on real files, FIFOs, links and
// device nodes. Special files carry fixed lines that need no checksum tool,
// so the list's grammar and trailer are exercised here without one; lists
// of regular files, which need the appliance's tool, are in
// patch_verify_test.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/base/proc_test_util.h"
#include "tests/support/case_rows.h"
#include "tests/support/temp_dir.h"

namespace {

class PatchDir : public ::testing::Test {
protected:
    std::string path(const std::string &rel) const { return dir_ + "/" + rel; }
    void write(const std::string &rel, const std::string &content) const
    {
        std::ofstream(path(rel), std::ios::binary | std::ios::trunc) << content;
    }

    testsupport::TempDir tmp_{"patch_checksum"};
    const std::string &dir_ = tmp_.path();
};

// ---------------------------------------------------------------- sampler

struct SampleCase {
    const char *what;
    std::string content;
    int64_t position;  // in
    int rc;
    int64_t offset;    // out, on success
    int64_t value;
};

std::string Bytes(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        s.push_back(static_cast<char>(0x10 + i));
    }
    return s;
}

int64_t SumAt(const std::string &s, int off, int n)
{
    int64_t sum = 0;
    for (int i = off; i < off + n; ++i) {
        sum += static_cast<unsigned char>(s[i]);
    }
    return sum;
}

TEST_F(PatchDir, SampleOfRegularFiles)
{
    const std::string ten = Bytes(10);
    const std::string high = "\xff\xfe\xfd\xfc\xfb";
    const SampleCase cases[] = {
        {"3 bytes, random: all three, offset 0", "\x01\x02\x03", -1, 0, 0, 6},
        {"10 bytes, offset 8 moves back to 4", ten, 18, 0, 4, SumAt(ten, 4, 4)},
        {"10 bytes, offset 6 is read where it is", ten, 16, 0, 6, SumAt(ten, 6, 4)},
        {"10 bytes, offset 7 moves back to 3", ten, 17, 0, 3, SumAt(ten, 3, 4)},
        {"10 bytes, offset 0", ten, 10, 0, 0, SumAt(ten, 0, 4)},
        {"5 bytes, small offset near the end: size minus 4", "abcde", 7, 0, 1, 'b' + 'c' + 'd' + 'e'},
        {"bytes count unsigned", high, 5, 0, 0, 0xff + 0xfe + 0xfd + 0xfc},
        {"2 bytes: both, offset 0", "\x07\x09", 3, 0, 0, 16},
        {"position below the size", ten, 9, OLIBC_ERR_RANGE, 0, 0},
        {"a file that shrank: nothing to read there", ten, 110, OLIBC_ERR_READ, 0, 0},
        {"empty file", "", 12345, 0, 0, 2767},
    };
    for (const auto &c : cases) {
        write("f", c.content);
        int64_t position = c.position, value = -5, size = -5;
        EXPECT_EQ(OvricksumFileSample(path("f").c_str(), &position, &value, &size), c.rc) << c.what;
        if (c.rc == 0) {
            EXPECT_EQ(position, c.offset) << c.what;
            EXPECT_EQ(value, c.value) << c.what;
            EXPECT_EQ(size, static_cast<int64_t>(c.content.size())) << c.what;
        } else {
            EXPECT_EQ(position, c.position) << c.what << ": outputs are written only on success";
            EXPECT_EQ(value, -5) << c.what;
            EXPECT_EQ(size, -5) << c.what;
        }
    }

    // The largest position a list can hold lies far beyond a 2-byte file:
    // the seek or the read there fails (which one is the file system's
    // choice), without any arithmetic on the offset overflowing.
    write("f", "\x07\x09");
    int64_t position = INT64_MAX, value = -5, size = -5;
    const int rc = OvricksumFileSample(path("f").c_str(), &position, &value, &size);
    EXPECT_TRUE(rc == OLIBC_ERR_SEEK || rc == OLIBC_ERR_READ) << rc;
    EXPECT_EQ(position, INT64_MAX);
}

TEST_F(PatchDir, RandomSampleIsReproducedFromItsRecordedPosition)
{
    std::string content;
    for (int i = 0; i < 4096; ++i) {
        content.push_back(static_cast<char>((i * 7 + 3) & 0xff));
    }
    write("big", content);
    for (int round = 0; round < 20; ++round) {
        int64_t position = -1, value = 0, size = 0;
        ASSERT_EQ(OvricksumFileSample(path("big").c_str(), &position, &value, &size), 0);
        ASSERT_EQ(size, 4096);
        ASSERT_GE(position, 0);
        ASSERT_LE(position, 4092);
        EXPECT_EQ(value, SumAt(content, static_cast<int>(position), 4));
        // The writer records size plus the offset read; the verifier must
        // land on the same bytes.
        int64_t again = size + position, value2 = 0, size2 = 0;
        ASSERT_EQ(OvricksumFileSample(path("big").c_str(), &again, &value2, &size2), 0);
        EXPECT_EQ(again, position);
        EXPECT_EQ(value2, value);
    }
}

TEST_F(PatchDir, SampleOfSpecialFilesAndLinks)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mknod(path("chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    ASSERT_EQ(mknod(path("blk").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
    ASSERT_EQ(symlink("0123456789", path("link").c_str()), 0);  // dangling: never followed
    write("target", std::string(100, 'x'));
    ASSERT_EQ(symlink("target", path("tolink").c_str()), 0);

    struct Case {
        const char *name;
        int64_t position;
        int rc;
        int64_t offset, value, size;
    } cases[] = {
        {"fifo", 999, 0, 51, 1824, 0},
        {"fifo", -1, 0, 51, 1824, 0},
        {"chr", 5, 0, 130, 1814, 0},
        {"blk", 5, 0, 117, 2552, 0},
        {"link", 14, 0, 4, 4, 10},      // the link's own length, its offset as value
        {"tolink", 6, 0, 0, 0, 6},      // not the 100 bytes of its target
        {"link", 9, OLIBC_ERR_RANGE, 0, 0, 0},
        {"missing", 0, OLIBC_ERR_STAT, 0, 0, 0},
    };
    for (const auto &c : cases) {
        int64_t position = c.position, value = -5, size = -5;
        EXPECT_EQ(OvricksumFileSample(path(c.name).c_str(), &position, &value, &size), c.rc) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(position, c.offset) << c.name;
            EXPECT_EQ(value, c.value) << c.name;
            EXPECT_EQ(size, c.size) << c.name;
        }
    }
    // A random sample of a link stays within its own length.
    int64_t position = -1, value = 0, size = 0;
    ASSERT_EQ(OvricksumFileSample(path("link").c_str(), &position, &value, &size), 0);
    EXPECT_LT(position, 10);
    EXPECT_EQ(value, position);
}

// A writer-less FIFO put in the place of a regular file between the
// sampler's lstat and its open must not hold the open. A thread swaps a FIFO
// and a regular file under the name while the sampler runs, until the
// sampler has met the FIFO at its open a few times.
TEST_F(PatchDir, AFifoSwappedInAfterTheLookDoesNotHoldTheSampler)
{
    const std::string content = Bytes(10);
    const std::string name = path("f"), next = path("next");
    write("f", content);
    int status = testsupport::InChild([&] {
        testsupport::EndWhenHung();
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            for (int i = 0; !stop; ++i) {
                if (i % 2 == 0) {
                    ASSERT_EQ(mkfifo(next.c_str(), 0600), 0);
                } else {
                    write("next", content);
                }
                ASSERT_EQ(rename(next.c_str(), name.c_str()), 0);
            }
        });
        int met = 0;
        for (int i = 0; i < 1000000 && met < 3; ++i) {
            int64_t position = 10, value = 0, size = 0;
            int rc = OvricksumFileSample(name.c_str(), &position, &value, &size);
            if (rc == OLIBC_ERR_OPEN) {
                ++met;  // a FIFO where the lstat had seen the regular file
            } else {
                ASSERT_EQ(rc, 0);
            }
        }
        stop = true;
        swapper.join();
        EXPECT_EQ(met, 3) << "the FIFO never came between the look and the open";
    });
    EXPECT_NE(status, testsupport::kHungStatus) << "the sampler was still waiting when the alarm came";
    EXPECT_EQ(status, 0);
}

// --------------------------------------------------------------- verifier

// A directory whose files need no checksum tool: a FIFO, a link of ten
// bytes and a character device, with their lines and the right trailer.
class SpecialList : public PatchDir {
protected:
    void SetUp() override
    {
        PatchDir::SetUp();
        ASSERT_EQ(mkfifo(path("p").c_str(), 0600), 0);
        ASSERT_EQ(symlink("0123456789", path("l").c_str()), 0);
        ASSERT_EQ(mknod(path("c").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    }
    int verify(const std::string &list, int mode)
    {
        write("checksum.ovri", list);
        return OvricksumListVerify(dir_.c_str(), mode);
    }

    // Sizes 0 + 10 + 0, positions 7 + 13 + 0, samples 1824 + 3 + 1814.
    const std::string lines = "0 0 p 7 1824\n0 10 l 13 3\n0 0 c 0 1814\n";
    const std::string trailer = "# Ovricksum 10 20 3641\n";
};

struct ListCase {
    const char *what;
    std::string list;
    int mode0;  // result with mode 0
    int mode1;  // result with a required trailer
};

TEST_F(SpecialList, ListShapesAndTrailers)
{
    const std::string L = lines, T = trailer;
    const int CK = OLIBC_ERR_CHECKSUM;
    const ListCase cases[] = {
        {"lines without trailer", L, 0, CK},
        {"lines and trailer", L + T, 0, 0},
        {"one line without final newline", "0 0 p 7 1824", 0, CK},
        {"trailer without blank after #", L + "#Ovricksum 10 20 3641\n", 0, 0},
        {"blanks and tabs around fields", " \t0\t 0  p 7 1824   extra words\n", 0, CK},
        {"trailer ends the list", L + T + "\n\ngarbage\n", 0, 0},
        {"trailer then more text on its line", L + "# Ovricksum 10 20 3641 anything\n", 0, 0},
        {"empty list", "", CK, CK},
        {"only a trailer", "# Ovricksum 0 0 0\n", CK, CK},
        {"keyword in other case", L + "# ovricksum 10 20 3641\n", CK, CK},
        {"keyword glued to the total", L + "# Ovricksum10 20 3641\n", CK, CK},
        {"keyword with a suffix", L + "# Ovricksums 10 20 3641\n", CK, CK},
        {"a comment line is a bad trailer", "# comment\n" + L, CK, CK},
        {"wrong size total", L + "# Ovricksum 11 20 3641\n", CK, CK},
        {"wrong position total", L + "# Ovricksum 10 21 3641\n", CK, CK},
        {"wrong sample total", L + "# Ovricksum 10 20 3640\n", CK, CK},
        {"missing third total", L + "# Ovricksum 10 20\n", CK, CK},
        {"total longer than 15 characters", L + "# Ovricksum 0000000000000010 20 3641\n", CK, CK},
        {"empty line", "0 0 p 7 1824\n\n0 0 c 0 1814\n", CK, CK},
        {"line of blanks", "0 0 p 7 1824\n  \t \n", CK, CK},
        {"four fields", "0 0 p 7\n", CK, CK},
        {"four fields and blanks", "0 0 p 7   \n", CK, CK},
        {"sample value differs", "0 0 p 7 1825\n", CK, CK},
        {"size differs from the file", "0 1 p 7 1824\n", CK, CK},
        {"checksum word differs", "1 0 p 7 1824\n", CK, CK},
        {"link size differs", "0 9 l 13 3\n", CK, CK},
        // 16 characters: the 16th begins the size field and shifts the rest,
        // so that the size "0" is taken for the file's name.
        {"checksum longer than 15 characters", "0000000000000000 0 p 7 1824\n", OLIBC_ERR_STAT,
         OLIBC_ERR_STAT},
        {"missing file", "0 0 gone 7 1824\n", OLIBC_ERR_STAT, OLIBC_ERR_STAT},
        {"link sample out of range", "0 10 l 9 0\n", OLIBC_ERR_RANGE, OLIBC_ERR_RANGE},
        // The first failing line decides.
        {"missing file before a bad line", "0 0 gone 7 1824\n\n", OLIBC_ERR_STAT, OLIBC_ERR_STAT},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(verify(c.list, 0), c.mode0) << c.what;
        EXPECT_EQ(verify(c.list, 1), c.mode1) << c.what;
    }
}

TEST_F(SpecialList, LineOfMoreThan511CharactersIsTakenInPieces)
{
    // Blanks are allowed between fields, but a line that does not fit the
    // 512-byte buffer is read as two lines: the second is malformed.
    const std::string longLine = "0 0 p 7" + std::string(600, ' ') + "1824\n";
    EXPECT_EQ(verify(longLine, 0), OLIBC_ERR_CHECKSUM);
    const std::string fits = "0 0 p 7" + std::string(400, ' ') + "1824\n";
    EXPECT_EQ(verify(fits, 0), 0);
}

TEST_F(SpecialList, DirVerifyUsesModeZero)
{
    write("checksum.ovri", lines);
    EXPECT_EQ(OvricksumDirVerify(dir_.c_str()), 0);
    EXPECT_EQ(OvricksumDirVerify(nullptr), OLIBC_ERR_PATH);
    EXPECT_EQ(OvricksumDirVerify(""), OLIBC_ERR_PATH);
    EXPECT_EQ(OvricksumDirVerify(path("nowhere").c_str()), OLIBC_ERR_OPEN);
}

// A list that is no regular file is no verified list, and a FIFO or an
// endless device in its place must not hold the verifier: it is a list that
// cannot be read.
struct HostileList {
    const char *name;
    std::function<void(const std::string &)> make;
};

using testcase::PrintTo;

class UnreadableList : public SpecialList, public ::testing::WithParamInterface<HostileList> {};

TEST_P(UnreadableList, IsAReadError)
{
    GetParam().make(path("checksum.ovri"));
    int status = testsupport::InChild([&] {
        testsupport::EndWhenHung();
        EXPECT_EQ(OvricksumListVerify(dir_.c_str(), 0), OLIBC_ERR_READ);
    });
    EXPECT_NE(status, testsupport::kHungStatus) << "the verifier was still waiting when the alarm came";
    EXPECT_EQ(status, 0);
}

const HostileList kHostileLists[] = {
    {"Directory", [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
    {"FifoWithoutWriter", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    {"LinkToDevZero", [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
    {"ZeroDeviceNode", [](const std::string &p) { ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0); }},
};

INSTANTIATE_TEST_SUITE_P(Table, UnreadableList, ::testing::ValuesIn(kHostileLists),
                         testcase::ByRowName());

TEST_F(SpecialList, PathsThatDoNotFitAreNeverCut)
{
    // The directory plus the name is 256 bytes or more; cut to 255 it would
    // name the FIFO "p" beside a list line that it matches.
    const std::string deep = path(std::string(253 - dir_.size() - 1, 'd'));
    ASSERT_EQ(deep.size(), 253u);
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((deep + "/p").c_str(), 0600), 0);
    {
        std::ofstream(deep + "/checksum.ovri") << "0 0 p" << std::string(20, 'x') << " 7 1824\n";
    }
    // The list's own name does not fit either: it cannot be opened.
    EXPECT_EQ(OvricksumListVerify(deep.c_str(), 0), OLIBC_ERR_OPEN);

    const std::string shallow = path(std::string(240 - dir_.size() - 1, 's'));
    ASSERT_EQ(mkdir(shallow.c_str(), 0755), 0);
    const std::string fifo = shallow + "/" + std::string(255 - shallow.size() - 1, 'p');
    ASSERT_EQ(fifo.size(), 255u);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string name = fifo.substr(shallow.size() + 1);
    {
        std::ofstream(shallow + "/checksum.ovri") << "0 0 " << name << "q 7 1824\n";
    }
    EXPECT_EQ(OvricksumListVerify(shallow.c_str(), 0), OLIBC_ERR_STAT);
    {
        std::ofstream(shallow + "/checksum.ovri") << "0 0 " << name << " 7 1824\n";
    }
    EXPECT_EQ(OvricksumListVerify(shallow.c_str(), 0), 0);
}

TEST_F(SpecialList, ToolOutputMatchComparesTheLastOutput)
{
    // A thread that verified nothing yet has no output to compare.
    int fresh = -1;
    std::thread([&] { fresh = OvricksumToolOutputMatch("0", "0"); }).join();
    EXPECT_EQ(fresh, OLIBC_ERR_OPEN);

    write("checksum.ovri", "0 10 l 13 3\n");
    ASSERT_EQ(OvricksumListVerify(dir_.c_str(), 0), 0);
    EXPECT_EQ(OvricksumToolOutputMatch("0", "10"), 0);
    EXPECT_EQ(OvricksumToolOutputMatch("0", "1"), OLIBC_ERR_CHECKSUM);
    EXPECT_EQ(OvricksumToolOutputMatch("1", "10"), OLIBC_ERR_CHECKSUM);
    EXPECT_EQ(OvricksumToolOutputMatch("0", ""), OLIBC_ERR_CHECKSUM);
}

}  // namespace
