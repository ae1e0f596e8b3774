/*
 * Exercises the settings-file API of the base library. It covers reading a key and checking its
 * value, testing single lines, rewriting a file through a temporary file (SetKeyValue and
 * ReplaceSubStr), listing a directory or the section headers of a file, and testing for or
 * touching a regular file. Most groups are driven by tables: each row is a gtest parameter named
 * by testcase::ByRowName, and each run builds its files in a fresh TempDir. Failures are checked
 * through the thread's error record, which many tests clear with OLIBCErrorSet(0, nullptr, 0)
 * first so that a stale code cannot pass. Tests that change the umask, resource limits, signal
 * handlers or the mount namespace run inside InChild so the test process keeps its own state.
 */
#include <gtest/gtest.h>

#include "tests/support/case_rows.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <syslog.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base.h"
#include "base/atomic_replace.h"
#include "base/file_io.h"
#include "tests/base/proc_test_util.h"
#include "tests/sandbox/appliance.h"
#include "tests/sandbox/bare.h"
#include "tests/support/child.h"
#include "tests/support/log_match.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using testsupport::InChild;
using testsupport::TempDir;

// Writes the content verbatim, embedded NULs included, replacing any earlier file. Open failures
// are not reported, so a test sees them only through its later expectations.
void WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Reads the file back in binary mode. A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Polls for up to ten seconds.
bool WaitUntil(const std::function<bool()> &done)
{
    // 5000 polls with a 2 ms sleep between them give the ten seconds. The helper returns false
    // only when done never turned true in that time.
    for (int i = 0; i < 5000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

std::vector<std::string> Items(const OLIBC_STR_LIST *list)
{
    // Copies the nItem strings of rgszItem into a vector, so the list pointer must not be null.
    return std::vector<std::string>(list->rgszItem, list->rgszItem + list->nItem);
}

// Owns a list that OLIBCListAlloc(0) starts empty and frees it at scope end. Tests pass &p so the
// library can grow the list in place of the caller.
struct ListOwner {
    OLIBC_STR_LIST *p = OLIBCListAlloc(0);
    ~ListOwner() { OLIBCListFree(p); }
};

// ---------------------------------------------------------------------------
// Reading keys

struct ReadCase {
    const char *name;
    const char *content;
    const char *key;
    // As the rows show, 1 asks for the last line of the key instead of the first, and other bits
    // are ignored (the 0x100 row).
    int flags;
    int rc;             // result of OLIBCFileGetKeyValue
    const char *value;  // expected value when rc > 0; with -1 what the buffer keeps (null: untouched)
    int cbValue = 64;   // the size passed for the caller's buffer
};

// rc counts the value's bytes plus its NUL: "1" gives 2 and " x y " gives 6. 0 means absent, and a
// bare '=' counts as absent, while blanks or two quotes give an empty value with rc 1. In last
// mode a line with an empty value is skipped and an earlier value kept.
const ReadCase kReadCases[] = {
    {"plain", "a=1\n", "a", 0, 2, "1"},
    {"comments never match", "#a=1\n;a=2\na=3\n", "a", 0, 2, "3"},
    {"blank before hash is a key", " #a=1\n", "#a", 0, 2, "1"},
    {"trim then quotes", "  a  =  \" x y \"  \r\n", "a", 0, 6, " x y "},
    {"quoted value", "a=\"yes\"\n", "a", 0, 4, "yes"},
    {"inner quotes stay", "a=say \"hi\"\n", "a", 0, 9, "say \"hi\""},
    {"quoted key", "\"a\" = 1\n", "a", 0, 2, "1"},
    {"empty value is absent", "a=\n", "a", 0, 0, nullptr},
    {"blanks are an empty value", "a=   \n", "a", 0, 1, ""},
    {"two quotes are an empty value", "a=\"\"\n", "a", 0, 1, ""},
    {"first line decides", "a=1\na=2\n", "a", 0, 2, "1"},
    {"first empty line decides", "a=\na=2\n", "a", 0, 0, nullptr},
    {"last mode takes the last", "a=1\na=2\n", "a", 1, 2, "2"},
    {"last mode skips empty lines", "a=1\na=\n", "a", 1, 2, "1"},
    {"last mode after an empty first", "a=\na=2\n", "a", 1, 2, "2"},
    {"other flag bits ignored", "a=1\na=2\n", "a", 0x100, 2, "1"},
    {"keys compare with case", "KEY=1\n", "key", 0, 0, nullptr},
    {"key prefix is another key", "ab=1\na=2\n", "a", 0, 2, "2"},
    {"value keeps later equals", "a=b=c\n", "a", 0, 4, "b=c"},
    {"leading equals is the empty key", "=a=b\n", "a", 0, 0, nullptr},
    {"empty key reads its line", "=a=b\n", "", 0, 4, "a=b"},
    {"line without equals is the key's", "a\na=1\n", "a", 0, 0, nullptr},
    {"last line without LF", "x=0\na=1", "a", 0, 2, "1"},
    {"missing key", "x=1\n", "a", 0, 0, nullptr},
    {"sections are ignored", "[s]\na=1\n[t]\na=2\n", "a", 0, 2, "1"},
    {"empty file", "", "a", 0, 0, nullptr},
    // A 4-byte buffer: a value too large for it fails the call, but never
    // costs the caller a value that fit before it.
    {"too long first leaves the buffer", "a=toolong\na=1\n", "a", 0, -1, nullptr, 4},
    {"last mode keeps the value that fit", "a=1\na=toolong\n", "a", 1, -1, "1", 4},
    {"last mode keeps it past an empty line", "a=12\na=toolong\na=\n", "a", 1, -1, "12", 4},
    {"last mode later fit wins", "a=toolong\na=1\n", "a", 1, 2, "1", 4},
    {"last mode exact fit after a long one", "a=1\na=toolong\na=xyz\n", "a", 1, 4, "xyz", 4},
    {"last mode nothing fits", "a=toolong\na=longer\n", "a", 1, -1, nullptr, 4},
};

using testcase::PrintTo;

class ReadKey : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadKey, AnswersAsTheFormatSays)
{
    const ReadCase &c = GetParam();
    TempDir dir;
    WriteFile(dir / "conf", c.content);
    // Filling with 'Z' lets the test see exactly which bytes the call wrote.
    char buf[64];
    memset(buf, 'Z', sizeof buf);
    // Clears the record so that a failure code seen afterwards belongs to this call.
    OLIBCErrorSet(0, nullptr, 0);
    int rc = OLIBCFileGetKeyValue((dir / "conf").c_str(), c.key, buf, c.cbValue, c.flags);
    EXPECT_EQ(rc, c.rc);
    // On success rc includes the NUL, so buf[rc] is the first byte past it and must still be 'Z'.
    if (c.rc > 0) {
        EXPECT_STREQ(buf, c.value);
        EXPECT_EQ(buf[rc], 'Z') << "only the value and its NUL are written";
        // A null buffer with size 0 asks only for the size the value needs.
        EXPECT_EQ(OLIBCFileGetKeyValue((dir / "conf").c_str(), c.key, nullptr, 0, c.flags), c.rc)
            << "a size request gives the same size";
    } else {
        // An absent key (rc 0) and a value too large for the buffer (rc -1) record different
        // codes.
        EXPECT_EQ(OLIBCErrorGetCode(), c.rc == 0 ? OLIBC_ERR_NOT_FOUND : OLIBC_ERR_BUFFER_TOO_SMALL);
        // A non-null value names what a failed call must leave behind: a value that fit on an
        // earlier line in last mode. Otherwise the buffer must be untouched.
        if (c.value) {
            EXPECT_STREQ(buf, c.value);
        } else {
            EXPECT_EQ(buf[0], 'Z');
        }
    }
    // The tail checked starts at cbValue, so it is empty for the default size of 64 and 60 bytes
    // for the rows that pass 4.
    EXPECT_EQ(std::string(buf + c.cbValue, buf + sizeof buf), std::string(sizeof buf - c.cbValue, 'Z'))
        << "nothing is written behind the caller's size";
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadKey, ::testing::ValuesIn(kReadCases), testcase::ByRowName());

// A 3-byte buffer cannot hold "abc" and its NUL, so the call fails and leaves the buffer. 4 bytes
// fit exactly, and the result 4 equals what the size request returns.
TEST(ReadKeyBuffer, TooSmallLeavesTheBufferAndExactFits)
{
    TempDir dir;
    WriteFile(dir / "conf", "a=abc\n");
    const std::string path = dir / "conf";
    char buf[8] = "ZZZZZZZ";
    EXPECT_EQ(OLIBCFileGetKeyValue(path.c_str(), "a", buf, 3, 0), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(buf, "ZZZZZZZ");
    EXPECT_EQ(OLIBCFileGetKeyValue(path.c_str(), "a", buf, 4, 0), 4);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(OLIBCFileGetKeyValue(path.c_str(), "a", nullptr, 0, 0), 4);
}

TEST(ReadKeyBuffer, LongLinesUpToTheBound)
{
    TempDir dir;
    const std::string big(100000, 'v');
    // A 50000-byte line before the key and a 100000-byte value show that long lines are read
    // whole. Both lie within the reader's bound.
    WriteFile(dir / "conf", "x=" + std::string(50000, 'x') + "\na=" + big + "\n");
    std::vector<char> buf(big.size() + 1);
    // The buffer is the value plus its NUL, so the call returns 100001.
    EXPECT_EQ(OLIBCFileGetKeyValue((dir / "conf").c_str(), "a", buf.data(), static_cast<int>(buf.size()), 0),
              static_cast<int>(big.size() + 1));
    EXPECT_EQ(std::string(buf.data()), big);
}

// A line of exactly the bound, its LF included, is read; one byte more ends
// the reading there like a failed read: the keys before it are found, none
// after it.
TEST(ReadKeyBuffer, ALineLongerThanTheBoundEndsTheReading)
{
    TempDir dir;
    const std::string path = dir / "conf";
    char buf[8];
    for (size_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        // With extra 0 the line "b=" + value + LF is exactly kLineMax bytes: 2 + (kLineMax - 3) +
        // 1. With extra 1 it is one byte over.
        const std::string value(ovri::file::kLineMax - 3 + extra, 'v');  // "b=", the value, LF
        WriteFile(path, "a=1\nb=" + value + "\nc=3\n");
        // "a" comes before the long line, so it is found whether or not the reading stops there.
        EXPECT_EQ(OLIBCFileGetKeyValue(path.c_str(), "a", buf, sizeof buf, 0), 2);
        // An over-long line makes b and c absent (rc 0) instead of making the call fail.
        const int cbB = extra ? 0 : static_cast<int>(value.size() + 1);
        EXPECT_EQ(OLIBCFileGetKeyValue(path.c_str(), "b", nullptr, 0, 0), cbB);
        EXPECT_EQ(OLIBCFileGetKeyValue(path.c_str(), "c", buf, sizeof buf, 0), extra ? 0 : 2);
    }
}

// Each row breaks one argument: negative flags, a null path, a null key, or a null buffer with a
// nonzero size. The last row names a path that cannot be opened.
TEST(ReadKeyErrors, RefusedArgumentsAndMissingFile)
{
    TempDir dir;
    WriteFile(dir / "conf", "a=1\n");
    std::string p = dir / "conf";
    char buf[8];
    struct {
        const char *path;
        const char *key;
        char *buf;
        int cb;
        int flags;
        int code;
    } cases[] = {
        {p.c_str(), "a", buf, sizeof buf, -1, OLIBC_ERR_BAD_PARAMETER},
        {nullptr, "a", buf, sizeof buf, 0, OLIBC_ERR_BAD_PARAMETER},
        {p.c_str(), nullptr, buf, sizeof buf, 0, OLIBC_ERR_BAD_PARAMETER},
        {p.c_str(), "a", nullptr, 5, 0, OLIBC_ERR_BAD_PARAMETER},
        {"/nonexistent/ovri/conf", "a", buf, sizeof buf, 0, OLIBC_ERR_OPEN},
    };
    for (const auto &c : cases) {
        OLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(OLIBCFileGetKeyValue(c.path, c.key, c.buf, c.cb, c.flags), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), c.code);
        // Every refusal records the reader's own tag as its file, not the caller's.
        EXPECT_STREQ(OLIBCErrorGetFile(), "file_get_key_value");
    }
}

// Reading follows a symbolic link, while both rewriters refuse one (see
// Rewrite.RefusesASymbolicLink).
TEST(ReadKeyFile, FollowsALinkToTheSettingsFile)
{
    TempDir dir;
    WriteFile(dir / "real", "a=1\n");
    ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    char buf[8];
    EXPECT_EQ(OLIBCFileGetKeyValue((dir / "link").c_str(), "a", buf, sizeof buf, 0), 2);
}

// A signal interrupts the read from a pipe that has no data yet; the line
// reader under every file operation retries twice and then takes the third
// interruption as a failed read. errno stays as it was before the call in
// both cases. (The operations themselves read regular files only, whose
// reads a signal does not interrupt.)
TEST(LineReader, InterruptedReadsAreRetriedThreeTimesAndKeepErrno)
{
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // With 2 interruptions the read is retried and then gets the line; with 3 the reader gives up.
    for (int interruptions : {2, 3}) {
        SCOPED_TRACE(interruptions);
        auto child = [&] {
            // Static so the captureless handler can reach it, and reset so that each run counts
            // from zero.
            static std::atomic<int> caught{0};
            caught = 0;
            struct sigaction sa = {};
            sa.sa_handler = [](int) { ++caught; };  // no SA_RESTART
            // The zeroed sigaction has no SA_RESTART, so a blocked read returns EINTR to the
            // reader instead of being restarted by the kernel.
            sigaction(SIGUSR1, &sa, nullptr);
            int wr = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // the reader's open won't wait
            ASSERT_GE(wr, 0);
            int rd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(rd, 0);
            // The sender signals this thread through its pthread handle and watches it in /proc
            // through its kernel thread id.
            pthread_t reader = pthread_self();
            pid_t tid = gettid();
            std::thread sender([&] {
                auto blockedInRead = [&] {
                    // The first field of the syscall file is the number of the call the thread is
                    // blocked in.
                    std::string s = ReadFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
                    return s.rfind("0 ", 0) == 0;  // read is system call 0
                };
                bool ok = true;
                // Each round waits until the reader blocks again, sends one signal and waits for
                // the handler to run, so every signal lands in a separate read.
                for (int i = 0; ok && i < interruptions; ++i) {
                    ok = WaitUntil(blockedInRead);
                    if (ok) {
                        pthread_kill(reader, SIGUSR1);
                        ok = WaitUntil([&] { return caught > i; });
                    }
                }
                // Only when the reader should still be retrying is the line written, and only
                // after the reader has blocked once more.
                if (ok && interruptions < 3) {
                    ok = WaitUntil(blockedInRead);
                    EXPECT_EQ(write(wr, "a=1\n", 4), 4);
                }
                EXPECT_TRUE(ok) << "the reader never waited in read or never took the signal";
                close(wr);  // lets a reader that still waits see the end
            });
            ovri::file::LineReader lines(rd);
            // A distinctive errno set before the call shows that neither the retries nor the final
            // failure change it.
            errno = E2BIG;
            int rc = lines.next();
            int err = errno;
            sender.join();
            EXPECT_EQ(err, E2BIG);
            // The count equals the signals sent, so every interruption hit the read.
            EXPECT_EQ(caught, interruptions);
            if (interruptions < 3) {
                ASSERT_EQ(rc, 1);
                EXPECT_EQ(std::string(lines.line(), lines.size()), "a=1\n");
            } else {
                EXPECT_EQ(rc, -1);
            }
            close(rd);
        };
        // The handler, the FIFO ends and the sender thread stay inside the child process.
        EXPECT_EQ(InChild(child), 0);
    }
}

// ---------------------------------------------------------------------------
// Checking a key

TEST(CheckKey, ComparesWithoutCaseAndFallsBackOnlyForAbsentKeys)
{
    TempDir dir;
    WriteFile(dir / "conf",
              "yes=YES\nno=no\nempty=\nblank=  \nv511=" + std::string(511, 'x') + "\nv512=" +
                  std::string(512, 'x') + "\n");
    const std::string path = dir / "conf";
    // The comparison ignores case: v511 matches 511 upper-case X's. An absent key and a bare '='
    // give fDefault, while a blank value is an empty string that matches only an empty expected
    // value. A 511-byte value is compared, but a 512-byte one gives 0 even though it equals the
    // expected text.
    struct {
        const char *key;
        std::string expected;
        int fDefault;
        int rc;
    } cases[] = {
        {"yes", "yes", 0, 1},
        {"no", "yes", 1, 0},
        {"absent", "yes", 7, 7},
        {"empty", "yes", 7, 7},
        {"blank", "", 7, 1},
        {"blank", "yes", 7, 0},
        {"v511", std::string(511, 'X'), 0, 1},
        {"v512", std::string(512, 'x'), 7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(OLIBCFileCheckKeyValue(path.c_str(), c.key, c.expected.c_str(), c.fDefault), c.rc);
    }
    EXPECT_EQ(OLIBCFileCheckKeyValue((dir / "missing").c_str(), "yes", "yes", 1), 0)
        << "a file that cannot be read is not an absent key";
    // A null expected value gives 0 and records BAD_PARAMETER.
    EXPECT_EQ(OLIBCFileCheckKeyValue(path.c_str(), "yes", nullptr, 1), 0);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
}

// ---------------------------------------------------------------------------
// The line tests

TEST(LineKeyMatch, CutsTheLineAtItsFirstEquals)
{
    // The test writes a NUL over the first '=' whenever it gets that far, even when the key then
    // differs. Lines starting with '#' or ';' are rejected untouched, and a line without '=' is
    // compared whole without its LF. Quotes around the key are ignored when comparing.
    struct {
        const char *line;
        const char *key;
        int rc;
        const char *after;  // the line as the test leaves it
    } cases[] = {
        {"  a = 1\n", "a", 1, "  a "},
        {"a=b=c\n", "a", 1, "a"},
        {"=a=b\n", "a", 0, ""},
        {"a\n", "a", 1, "a\n"},
        {"#a=1\n", "#a", 0, "#a=1\n"},
        {";a=1\n", ";a", 0, ";a=1\n"},
        {"\"a\"=1\n", "a", 1, "\"a\""},
        {"A=1\n", "a", 0, "A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        EXPECT_EQ(OLIBCFileLineKeyMatch(line.data(), c.key), c.rc);
        EXPECT_STREQ(line.c_str(), c.after);
    }
    // A null line gives 0, the answer for a mismatch, and records BAD_PARAMETER.
    EXPECT_EQ(OLIBCFileLineKeyMatch(nullptr, "a"), 0);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
}

struct MatchCase {
    const char *line;
    const char *pattern;
    int flags;
    int rc;

    std::string name() const { return std::string(line) + "_" + pattern; }
};

// As the rows show, 0x4 requires the pattern at the line's end with a trailing LF ignored, 0x2
// requires it at the start, and no flag allows it anywhere. 0x400 ignores case with full Unicode
// mapping, so ß matches SS. Lines beginning with '#' or ';' never match, but a blank before '#'
// makes the line ordinary text.
const MatchCase kMatchCases[] = {
    {"abc\n", "bc", 0x4, 1},
    {"abc\n", "ab", 0x4, 0},
    {"abc", "bc", 0x4, 1},
    {"bc\n", "abc", 0x4, 0},
    {"ab\ncd\n", "cd", 0x4, 1},
    {"abc\n", "ab", 0x2, 1},
    {"abc\n", "bc", 0x2, 0},
    {"abc", "bc", 0x6, 0},  // prefix wins over suffix
    {"abc\n", "b", 0, 1},
    {"abc\n", "x", 0, 0},
    {"abc", "", 0, 1},
    {"abc", "", 0x2, 1},
    {"abc", "", 0x4, 1},
    {"", "", 0, 1},
    {"#abc", "", 0, 0},
    {";abc", "abc", 0, 0},
    {" #abc", "#abc", 0, 1},
    {"abc", "ABC", 0, 0},
    {"abc", "ABC", 0x400, 1},
    {"Straße.conf", "STRASSE", 0x402, 1},
    {"x.CONF\n", ".conf", 0x404, 1},
    // Upper-casing makes these longer than they were ("ΐ" takes 2 bytes,
    // its upper case 6): the copies must hold the whole upper-cased text.
    {"abc", "ΐ", 0x400, 0},
    {"aΐb", "ΐ", 0x400, 1},
    {"aΐ\n", "ΐ", 0x404, 1},
    {"a\xff", "a", 0x400, 0},  // not UTF-8: no case mapping, no match
};

// Prints a row in gtest messages, with the flags in hex as the table writes them.
void PrintTo(const MatchCase &c, std::ostream *os)
{
    *os << '"' << c.line << "\" \"" << c.pattern << "\" 0x" << std::hex << c.flags;
}

class LineMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(LineMatch, Answers)
{
    const MatchCase &c = GetParam();
    std::string line = c.line;
    EXPECT_EQ(OLIBCFileLineMatch(line.c_str(), c.pattern, c.flags), c.rc);
    // The matcher must leave the line as it was, unlike LineKeyMatch, which cuts it.
    EXPECT_EQ(line, c.line);
}

// Several rows share a line and pattern (the three "abc" rows with an empty pattern), so the rows
// are numbered to keep their names apart.
INSTANTIATE_TEST_SUITE_P(Flags, LineMatch, ::testing::ValuesIn(kMatchCases), testcase::ByRowName{.numbered = true});

TEST(LineMatchErrors, RefusesNegativeFlagsAndNulls)
{
    // Negative flags and a null line give 0, the same answer as a mismatch, so only the record
    // tells a refusal apart from a mismatch.
    EXPECT_EQ(OLIBCFileLineMatch("a", "a", -1), 0);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    // Cleared so the second check cannot pass on the first call's code.
    OLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(OLIBCFileLineMatch(nullptr, "a", 0), 0);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
}

// ---------------------------------------------------------------------------
// Writing keys

struct WriteCase {
    const char *name;
    const char *before;  // null: no file
    const char *key;
    const char *value;
    // A printf-style line taking the key and then the value. With null the rows show the plain
    // key=value line and LF.
    const char *format;
    const char *after;
};

// A matching line keeps its text up to and including the '=' and gets the new value and an LF.
// Later lines of the same key are dropped, and comment lines are never matched. A missing key is
// appended on a new line, adding the LF a last line lacked, while an untouched last line without
// LF stays as it was.
const WriteCase kWriteCases[] = {
    {"creates a missing file", nullptr, "a", "1", nullptr, "a=1\n"},
    {"empty file", "", "a", "1", nullptr, "a=1\n"},
    {"appends", "x=0\n", "a", "1", nullptr, "x=0\na=1\n"},
    {"appends after a line without LF", "x=0", "a", "1", nullptr, "x=0\na=1\n"},
    {"keeps the key as written and drops duplicates", "# a=old\n  a = old \nb=2\na=dup\n", "a", "1",
     nullptr, "# a=old\n  a =1\nb=2\n"},
    {"message file format", "x=1\nextramsg=\"old\"\ny=2", "extramsg", "new text", "%s=\"%s\"\n",
     "x=1\nextramsg=\"new text\"\ny=2"},
    {"quoted key keeps its quotes", "\"a\"=old\n", "a", "1", nullptr, "\"a\"=1\n"},
    {"leading equals line is not the key's", "=a=b\n", "a", "1", nullptr, "=a=b\na=1\n"},
    {"line without equals gets one", "  a  \nb=2\n", "a", "1", nullptr, "  a  =1\nb=2\n"},
    {"keys compare with case", "KEY=1\n", "key", "2", nullptr, "KEY=1\nkey=2\n"},
    {"percent in value is data", "a=1\n", "a", "%s%n", nullptr, "a=%s%n\n"},
    {"empty value", "a=1\n", "a", "", nullptr, "a=\n"},
};

class WriteKey : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteKey, RewritesTheFile)
{
    const WriteCase &c = GetParam();
    TempDir dir;
    const std::string path = dir / "conf";
    if (c.before) {
        WriteFile(path, c.before);
    }
    EXPECT_EQ(OLIBCFileSetKeyValue(path.c_str(), c.key, c.value, c.format), 1);
    EXPECT_EQ(ReadFile(path), c.after);
    // Only conf remains, so the temporary file was renamed into place and nothing else was left.
    EXPECT_EQ(dir.names(), std::set<std::string>{"conf"});
}

INSTANTIATE_TEST_SUITE_P(Lines, WriteKey, ::testing::ValuesIn(kWriteCases), testcase::ByRowName());

TEST(WriteKeyFile, WhatItWritesReadsBack)
{
    TempDir dir;
    const std::string path = dir / "conf";
    WriteFile(path, "a=old\n");
    ASSERT_EQ(OLIBCFileSetKeyValue(path.c_str(), "a", " spaced value ", "%s=\"%s\"\n"), 1);
    char buf[32];
    // 15 is the 14-byte value plus its NUL. The quotes written by the format are stripped on
    // reading and the blanks inside them kept.
    EXPECT_EQ(OLIBCFileGetKeyValue(path.c_str(), "a", buf, sizeof buf, 0), 15);
    EXPECT_STREQ(buf, " spaced value ");
}

TEST(WriteKeyFile, RefusesLineEndsAndLeavesTheFile)
{
    TempDir dir;
    const std::string path = dir / "conf";
    WriteFile(path, "a=1\n");
    struct {
        const char *key;
        const char *value;
    } cases[] = {
        {"a", "1\nadmin=yes"}, {"a\nadmin", "yes"}, {"a", "1\radmin=yes"}, {"a\radmin", "yes"},
        {"a", "1\r"},          {nullptr, "1"},       {"a", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.key ? c.key : "(null)") + " = " +
                     ::testing::PrintToString(c.value ? c.value : "(null)"));
        OLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(OLIBCFileSetKeyValue(path.c_str(), c.key, c.value, nullptr), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    }
    // A null path is refused too, and after all the refusals the file still holds its first
    // content.
    EXPECT_EQ(OLIBCFileSetKeyValue(nullptr, "a", "1", nullptr), -1);
    EXPECT_EQ(ReadFile(path), "a=1\n");
    // A refused value never creates a file that was missing, whichever line end it carries.
    EXPECT_EQ(OLIBCFileSetKeyValue(path.c_str(), "a", "1\nb=2", nullptr), -1);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(OLIBCFileSetKeyValue((dir / "missing").c_str(), "a", "1\nb=2", nullptr), -1);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(OLIBCFileSetKeyValue((dir / "missing").c_str(), "a", "1\rb=2", nullptr), -1);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(WriteKeyFile, NewFileTakesTheDefaultModeForNewFiles)
{
    TempDir dir;
    auto child = [&] {
        // With umask 027 the new file must come out 0640, which is 0666 & ~027.
        umask(027);
        ASSERT_EQ(OLIBCFileSetKeyValue((dir / "conf").c_str(), "a", "1", nullptr), 1);
        struct stat st;
        ASSERT_EQ(stat((dir / "conf").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    };
    EXPECT_EQ(InChild(child), 0);
}

// Both rewriters give OPEN on a directory and leave nothing beside it.
TEST(WriteKeyFile, DirectoryIsRefused)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    EXPECT_EQ(OLIBCFileSetKeyValue((dir / "d").c_str(), "a", "1", nullptr), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_OPEN);
    EXPECT_EQ(OLIBCFileReplaceSubStr((dir / "d").c_str(), "a", "b"), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_OPEN);
    EXPECT_EQ(dir.names(), std::set<std::string>{"d"});
}

// ---------------------------------------------------------------------------
// What both rewriters share: owner and mode kept, links refused, the
// original intact and no temporary file left when a write or rename fails.

struct Rewriter {
    const char *name;
    std::function<int(const std::string &)> run;  // rewrites the file "a=1\n"
    const char *after;
};

// Both rows turn "a=1\n" into "a=2\n", so the shared tests check one expected content.
const Rewriter kRewriters[] = {
    {"SetKeyValue", [](const std::string &p) { return OLIBCFileSetKeyValue(p.c_str(), "a", "2", nullptr); },
     "a=2\n"},
    {"ReplaceSubStr", [](const std::string &p) { return OLIBCFileReplaceSubStr(p.c_str(), "1", "2"); }, "a=2\n"},
};

class Rewrite : public ::testing::TestWithParam<Rewriter> {};

TEST_P(Rewrite, KeepsOwnerGroupAndMode)
{
    struct {
        uid_t uid;
        gid_t gid;
        mode_t mode;
    } cases[] = {{1234, 5678, 0640}, {0, 0, 0600}, {4321, 4321, 02755}, {0, 100, 01604}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        const std::string path = dir / "conf";
        WriteFile(path, "a=1\n");
        ASSERT_EQ(chown(path.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(GetParam().run(path), 1);
        EXPECT_EQ(ReadFile(path), GetParam().after);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_gid, c.gid);
        // 07777 keeps the permission and special bits and drops the file type.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(dir.names(), std::set<std::string>{"conf"});
    }
}

TEST_P(Rewrite, RefusesASymbolicLink)
{
    TempDir dir;
    WriteFile(dir / "real", "a=1\n");
    // A link to an existing file and a dangling one are both refused, so neither "real" nor
    // "nowhere" is written.
    ASSERT_EQ(symlink("real", (dir / "conf").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    for (const char *name : {"conf", "dangling"}) {
        SCOPED_TRACE(name);
        OLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(GetParam().run(dir / name), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_OPEN);
    }
    EXPECT_TRUE(fs::is_symlink(dir / "conf"));
    EXPECT_EQ(ReadFile(dir / "real"), "a=1\n");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"conf", "dangling", "real"})) << "nothing made at nowhere";
}

// A file size limit below the new content makes the temporary file's write
// fail (SIGXFSZ ignored, the write gets EFBIG).
TEST_P(Rewrite, FailedWriteLeavesTheOriginalAndNoTemporaryFile)
{
    TempDir dir;
    const std::string path = dir / "conf";
    const std::string before = "a=1\n" + std::string(8192, '#') + "\n";
    WriteFile(path, before);
    auto child = [&] {
        signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes is less than the new content, 4 + 8192 + 1 = 8197 bytes, so the temporary
        // file's write must fail.
        struct rlimit rl = {4096, 4096};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &rl), 0);
        EXPECT_EQ(GetParam().run(path), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_WRITE);
    };
    EXPECT_EQ(InChild(child), 0);
    // The parent sees the original content and no temporary file once the child has exited.
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(dir.names(), std::set<std::string>{"conf"});
}

// A file that is a mount point cannot be renamed over (EBUSY); a private
// mount namespace keeps the bind mount away from the rest of the machine.
TEST_P(Rewrite, FailedRenameLeavesTheOriginalAndNoTemporaryFile)
{
    TempDir dir;
    const std::string path = dir / "conf";
    WriteFile(path, "a=1\n");
    WriteFile(dir / "source", "a=1\n");
    auto child = [&] {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(mount((dir / "source").c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);
        EXPECT_EQ(GetParam().run(path), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_RENAME);
        // Inside the namespace the mounted conf still reads "a=1\n" and no temporary file remains.
        EXPECT_EQ(ReadFile(path), "a=1\n");
        EXPECT_EQ(dir.names(), (std::set<std::string>{"conf", "source"}));
    };
    EXPECT_EQ(InChild(child), 0);
    // After the child exits, the host's view of conf is unchanged as well.
    EXPECT_EQ(ReadFile(path), "a=1\n");
}

// A line longer than the reader's bound is a file that could not be read to
// its end: nothing is rewritten, whatever was replaced before that line.
TEST_P(Rewrite, ALineLongerThanTheBoundLeavesTheOriginal)
{
    TempDir dir;
    const std::string path = dir / "conf";
    // kLineMax + 1 '#' bytes and an LF exceed the bound. The replacement of "a=1" on the line
    // before is still discarded.
    const std::string before = "a=1\n" + std::string(ovri::file::kLineMax + 1, '#') + "\n";
    WriteFile(path, before);
    EXPECT_EQ(GetParam().run(path), -1);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(dir.names(), std::set<std::string>{"conf"});
}

INSTANTIATE_TEST_SUITE_P(Both, Rewrite, ::testing::ValuesIn(kRewriters), testcase::ByRowName());

// ---------------------------------------------------------------------------
// Replacing a sub-string

TEST(ReplaceSubStr, ReplacesEveryOccurrenceOnceLineByLine)
{
    struct {
        std::string before;
        const char *old;
        const char *repl;
        int rc;
        std::string after;
    } cases[] = {
        {"aaa\n", "aa", "b", 1, "ba\n"},
        {"a\n", "a", "aa", 1, "aa\n"},
        {"xay\naxa\nq", "a", "--", 3, "x--y\n--x--\nq"},
        {std::string("a\0a\n", 4), "a", "b", 2, std::string("b\0b\n", 4)},
        {"root=/dev/md0 quiet\n", "/dev/md0", "/dev/md1", 1, "root=/dev/md1 quiet\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        TempDir dir;
        WriteFile(dir / "f", c.before);
        EXPECT_EQ(OLIBCFileReplaceSubStr((dir / "f").c_str(), c.old, c.repl), c.rc);
        EXPECT_EQ(ReadFile(dir / "f"), c.after);
        EXPECT_EQ(dir.names(), std::set<std::string>{"f"});
    }
}

TEST(ReplaceSubStr, NoOccurrenceLeavesTheFileItself)
{
    TempDir dir;
    const std::string path = dir / "f";
    WriteFile(path, "a\nb\n");
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    for (const char *old : {"zz", "a\nb"}) {  // occurrences never span lines
        // 0 with NOT_FOUND. The inode check after the loop shows that no rewrite happened when
        // nothing matched.
        EXPECT_EQ(OLIBCFileReplaceSubStr(path.c_str(), old, "y"), 0);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_NOT_FOUND);
    }
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was not replaced";
    EXPECT_EQ(dir.names(), std::set<std::string>{"f"});
}

TEST(ReplaceSubStr, RefusedArgumentsAndMissingFile)
{
    TempDir dir;
    WriteFile(dir / "f", "a\n");
    const std::string p = dir / "f";
    // An empty old string and a null replacement are refused. A missing file gives OPEN and is not
    // created.
    EXPECT_EQ(OLIBCFileReplaceSubStr(p.c_str(), "", "b"), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(OLIBCFileReplaceSubStr(p.c_str(), "a", nullptr), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(OLIBCFileReplaceSubStr((dir / "missing").c_str(), "a", "b"), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_OPEN);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// ---------------------------------------------------------------------------
// Listings

TEST(EnumDir, TakesWhatTheFlagsAskAndFollowsLinks)
{
    TempDir dir;
    WriteFile(dir / "f1", "");
    WriteFile(dir / "f2.TXT", "");
    WriteFile(dir / "#f3.txt", "");
    ASSERT_EQ(mkdir((dir / "d1").c_str(), 0755), 0);
    ASSERT_EQ(symlink("f1", (dir / "lf").c_str()), 0);
    ASSERT_EQ(symlink("d1", (dir / "ld").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    using Names = std::set<std::string>;
    struct {
        const char *pattern;
        int flags;
        Names names;
    } cases[] = {
        {nullptr, 0, {"f1", "f2.TXT", "#f3.txt", "d1", "lf", "ld"}},
        {nullptr, 0x80, {"f1", "f2.TXT", "#f3.txt", "lf"}},
        {nullptr, 0x40, {"d1", "ld"}},
        {nullptr, 0xC0, {"f1", "f2.TXT", "#f3.txt", "d1", "lf", "ld"}},
        {".txt", 0x84, {}},  // "#f3.txt" reads as a comment line to the matcher
        {".txt", 0x484, {"f2.TXT"}},
        {"L", 0x402, {"lf", "ld"}},
        {"1", 0, {"f1", "d1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        ListOwner list;
        // An item placed before the call shows that the listing appends. The result counts every
        // item in the list, the old one included.
        ASSERT_EQ(OLIBCListAppend(&list.p, "before"), 0);
        int rc = OLIBCFileEnumDir(dir.path().c_str(), c.pattern, &list.p, c.flags);
        EXPECT_EQ(rc, static_cast<int>(c.names.size()) + 1);
        std::vector<std::string> items = Items(list.p);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items[0], "before");
        EXPECT_EQ(Names(items.begin() + 1, items.end()), c.names);
    }
}

TEST(EnumDir, GrowsTheCallersList)
{
    TempDir dir;
    std::set<std::string> made;
    // 200 names of over 30 bytes each make the list grow from empty, and the result is the total,
    // 200.
    for (int i = 0; i < 200; ++i) {
        std::string name = "settings-file-with-a-long-name-" + std::to_string(i);
        WriteFile(dir / name, "");
        made.insert(name);
    }
    ListOwner list;
    EXPECT_EQ(OLIBCFileEnumDir(dir.path().c_str(), nullptr, &list.p, 0x80), 200);
    std::vector<std::string> items = Items(list.p);
    EXPECT_EQ(std::set<std::string>(items.begin(), items.end()), made);
}

TEST(EnumDir, Errors)
{
    TempDir dir;
    ListOwner list;
    // A pointer to a null list is refused, so the list must be allocated before the call.
    OLIBC_STR_LIST *none = nullptr;
    struct {
        const char *dir;
        OLIBC_STR_LIST **ppList;
        int flags;
        int code;
    } cases[] = {
        {dir.path().c_str(), &list.p, -1, OLIBC_ERR_BAD_PARAMETER},
        {nullptr, &list.p, 0, OLIBC_ERR_BAD_PARAMETER},
        {dir.path().c_str(), nullptr, 0, OLIBC_ERR_BAD_PARAMETER},
        {dir.path().c_str(), &none, 0, OLIBC_ERR_BAD_PARAMETER},
        {"/nonexistent/ovri", &list.p, 0, OLIBC_ERR_OPEN},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(OLIBCFileEnumDir(c.dir, nullptr, c.ppList, c.flags), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), c.code);
    }
}

TEST(EnumSection, ListsTheTextInsideTheBrackets)
{
    TempDir dir;
    const std::string path = dir / "lun.conf";
    WriteFile(path,
              "[abc]\n[ a b ]  \t\nkey=1\n[]\n[a]x\nx[a]\n  [b]\n[\n[c]\v\n;[d]\n[abc]\n[last]");
    ListOwner list;
    ASSERT_EQ(OLIBCListAppend(&list.p, "before"), 0);
    // 7 is the item placed before the call plus the six headers found.
    EXPECT_EQ(OLIBCFileEnumSection(path.c_str(), &list.p), 7);
    EXPECT_EQ(Items(list.p), (std::vector<std::string>{"before", "abc", " a b ", "", "c", "abc", "last"}));
}

TEST(EnumSection, HeaderLengthLimitAndOtherFailures)
{
    TempDir dir;
    const std::string fits = dir / "fits";
    const std::string tooLong = dir / "long";
    WriteFile(fits, "[" + std::string(1020, 's') + "]\n");  // 1023 bytes with its LF
    WriteFile(tooLong, "[a]\n[" + std::string(1021, 's') + "]\n");
    WriteFile(dir / "none", "a=1\n");
    ListOwner list;
    EXPECT_EQ(OLIBCFileEnumSection(fits.c_str(), &list.p), 1);
    EXPECT_EQ(std::string(list.p->rgszItem[0]), std::string(1020, 's'));
    OLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(OLIBCFileEnumSection(tooLong.c_str(), &list.p), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), 0) << "an over-long header records nothing";
    EXPECT_EQ(list.p->nItem, 2) << "items appended before the failure stay";
    // A file without headers adds nothing and returns the list's size, still 2.
    EXPECT_EQ(OLIBCFileEnumSection((dir / "none").c_str(), &list.p), 2);
    EXPECT_EQ(OLIBCFileEnumSection((dir / "missing").c_str(), &list.p), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_OPEN);
    OLIBC_STR_LIST *none = nullptr;
    // A pointer to a null list is refused here as in EnumDir.
    EXPECT_EQ(OLIBCFileEnumSection(fits.c_str(), &none), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
}

// ---------------------------------------------------------------------------
// Regular-file test and touch

TEST(FileExist, OnlyRegularFilesThroughLinks)
{
    TempDir dir;
    WriteFile(dir / "f", "");
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("f", (dir / "lf").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    // Links are followed, so lf counts and the dangling link does not. A directory, a missing path
    // and null all give 0.
    EXPECT_EQ(OLIBCFileExist((dir / "f").c_str()), 1);
    EXPECT_EQ(OLIBCFileExist((dir / "lf").c_str()), 1);
    EXPECT_EQ(OLIBCFileExist((dir / "d").c_str()), 0);
    EXPECT_EQ(OLIBCFileExist((dir / "dangling").c_str()), 0);
    EXPECT_EQ(OLIBCFileExist((dir / "missing").c_str()), 0);
    EXPECT_EQ(OLIBCFileExist(nullptr), 0);
}

TEST(FileTouch, MakesAnEmptyFileAndLeavesAnExistingOne)
{
    TempDir dir;
    const std::string path = dir / "marker";
    EXPECT_EQ(OLIBCFileTouch(path.c_str()), 0);
    EXPECT_EQ(ReadFile(path), "");
    WriteFile(path, "kept");
    // An old timestamp shows that touching an existing file neither updates its time nor truncates
    // it.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    EXPECT_EQ(OLIBCFileTouch(path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000);
    EXPECT_EQ(ReadFile(path), "kept");
}

TEST(FileTouch, FailsOnDirectoriesAndPlantedLinks)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(symlink("planted", (dir / "marker").c_str()), 0);
    OLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(OLIBCFileTouch((dir / "d").c_str()), -1);
    // A link planted at the path is not followed: the touch fails, and "planted" is not created.
    EXPECT_EQ(OLIBCFileTouch((dir / "marker").c_str()), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), 0) << "a file that cannot be made records nothing";
    EXPECT_FALSE(fs::exists(dir / "planted")) << "the link's target was not created";
    EXPECT_EQ(OLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
}

// ---------------------------------------------------------------------------
// Hostile files: a FIFO without a writer, a link to an endless device, a
// device node and a directory in the place of a file that is read. Every
// operation gives its error for a file that cannot be opened, at once and
// without touching what stands there. Each call runs in a child that ends
// itself when the call has not returned within the alarm, so that a call
// that waits for ever fails its case instead of holding the suite.

struct HostileFile {
    const char *name;
    mode_t type;  // what stands at the path, before and after the call
    std::function<void(const std::string &)> make;
};

const HostileFile kHostileFiles[] = {
    {"FifoWithoutWriter", S_IFIFO, [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    {"LinkToDevZero", S_IFLNK, [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
    {"ZeroDeviceNode", S_IFCHR,
     [](const std::string &p) { ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0); }},
    {"Directory", S_IFDIR, [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
};

struct FileReader {
    const char *name;
    std::function<int(const char *)> call;
    int rc;  // the answer for a file that cannot be opened
};

const FileReader kFileReaders[] = {
    {"GetKeyValue", [](const char *p) { char v[8]; return OLIBCFileGetKeyValue(p, "a", v, sizeof v, 0); }, -1},
    // The default is for an absent key, not for a file that cannot be read.
    {"CheckKeyValue", [](const char *p) { return OLIBCFileCheckKeyValue(p, "a", "yes", 1); }, 0},
    {"EnumSection",
     [](const char *p) {
         ListOwner list;
         return OLIBCFileEnumSection(p, &list.p);
     },
     -1},
    {"SetKeyValue", [](const char *p) { return OLIBCFileSetKeyValue(p, "a", "1", nullptr); }, -1},
    {"ReplaceSubStr", [](const char *p) { return OLIBCFileReplaceSubStr(p, "a", "b"); }, -1},
};

// Combine runs every reader against every hostile file: five readers by four files give twenty
// cases.
class HostileFileRead : public ::testing::TestWithParam<std::tuple<FileReader, HostileFile>> {};

TEST_P(HostileFileRead, IsAFileThatCannotBeOpened)
{
    const auto &[reader, hostile] = GetParam();
    TempDir dir;
    const std::string path = dir / "conf";
    hostile.make(path);
    int status = InChild([&] {
        testsupport::EndWhenHung();
        OLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(reader.call(path.c_str()), reader.rc);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_OPEN);
    });
    // kHungStatus is the status of a child ended by the alarm, so a hang is reported apart from a
    // plain failure.
    EXPECT_NE(status, testsupport::kHungStatus) << "the call was still waiting when the alarm came";
    EXPECT_EQ(status, 0);
    struct stat st;
    // lstat, not stat, so a link is checked as the link itself.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, hostile.type) << "what stands at the path is left as it was";
    EXPECT_EQ(dir.names(), std::set<std::string>{"conf"}) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFileRead,
                         ::testing::Combine(::testing::ValuesIn(kFileReaders), ::testing::ValuesIn(kHostileFiles)),
                         testcase::ByRowName());

// ---------------------------------------------------------------------------
// In the appliance: the messages, and the updater's files in "/tmp" where
// anyone may plant a link.

TEST(FileInAppliance, MessagesNameTheirSourcePlace)
{
    sandbox::Appliance a(sandbox::Bare());
    // The link points at a file that does not exist, and the touch must refuse it instead of
    // creating the target.
    a.symlink("/etc.defaults/victim", "/tmp/.not.dualhead");
    auto calls = [] {
        EXPECT_EQ(OLIBCFileTouch("/tmp/.not.dualhead"), -1);
        EXPECT_EQ(OLIBCFileTouch(nullptr), -1);
        EXPECT_EQ(OLIBCFileCheckKeyValue("/etc.defaults/missing.conf", "support_x", "yes", 1), 0);
        // The result tells the caller whether any expectation inside the calls failed.
        return ::testing::Test::HasFailure() ? 1 : 0;
    };
    EXPECT_EQ(a.call(calls), 0);
    EXPECT_FALSE(a.exists("/etc.defaults/victim"));
    EXPECT_TRUE(logmatch::LoggedLine(a, "file_touch:# file exist: /tmp/.not.dualhead, errno=File exists", LOG_ERR));
    EXPECT_TRUE(logmatch::LoggedLine(a, "file_touch:# Bad parameters", LOG_ERR));
    // The failed read is logged at debug level with the record's code and tag in brackets.
    EXPECT_TRUE(logmatch::LoggedLine(
        a, "file_check_key_value:# OLIBCFileGetKeyValue(support_x) failed [0x0900 file_get_key_value:#]", LOG_DEBUG));
}

// The message file and the pre-update verdict live in "/tmp": a link planted
// there is neither followed nor replaced, and what it points to stays.
TEST(FileInAppliance, PlantedLinksInTmpAreNotWrittenThrough)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile("/etc/shadow-like", "root=secret\n", 0600);
    // One link points at an existing private file and the other at a path that does not exist, so
    // both overwriting and creating through a link are checked.
    a.symlink("/etc/shadow-like", "/tmp/update.message");
    a.symlink("/etc/created-by-root", "/tmp/customized_reason");
    auto calls = [] {
        EXPECT_EQ(OLIBCFileSetKeyValue("/tmp/update.message", "extramsg", "x", "%s=\"%s\"\n"), -1);
        EXPECT_EQ(OLIBCFileSetKeyValue("/tmp/customized_reason", "can_continue", "no", nullptr), -1);
        EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_OPEN);
        return ::testing::Test::HasFailure() ? 1 : 0;
    };
    EXPECT_EQ(a.call(calls), 0);
    EXPECT_EQ(a.readFile("/etc/shadow-like"), "root=secret\n");
    EXPECT_FALSE(a.exists("/etc/created-by-root"));
    struct stat st;
    // lstat shows that the planted link is still a link and was not replaced by a regular file.
    ASSERT_EQ(lstat(a.hostPath("/tmp/update.message").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
