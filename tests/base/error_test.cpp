/*
 * Checks the per-thread error record that library calls fill on failure, and the log appender
 * OLIBCErrorLogSet. OLIBCErrorSet stores a code, a file-name pointer and a line for the calling
 * thread only. The getters read them back, and a call that succeeds leaves the earlier record in
 * place. The log tests read the written file back whole and compare it byte for byte.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/base.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::TempDir;

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, so the
// comparison fails instead of the helper throwing.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ErrorRecord, FreshThreadIsEmptyAndRecordsAreThreadLocal)
{
    OLIBCErrorSet(OLIBC_ERR_OPEN, "file_x", 17);
    int code = -1, line = -1;
    const char *file = "x";
    std::thread([&] {
        code = OLIBCErrorGetCode();
        file = OLIBCErrorGetFile();
        line = OLIBCErrorGetLine();
    }).join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_OPEN);
}

TEST(ErrorRecord, SecondFailureReplacesAllThreeAndSuccessLeavesThem)
{
    // Static arrays give pointers that outlive the setter call, so the getter can be compared by
    // address.
    static const char kFirst[] = "first";
    static const char kSecond[] = "second";
    OLIBCErrorSet(OLIBC_ERR_OPEN, kFirst, 1);
    OLIBCErrorSet(OLIBC_ERR_WRITE, kSecond, 2);
    TempDir dir;
    // A successful log write between the failure and the getters must not clear the second
    // failure's record.
    ASSERT_EQ(OLIBCErrorLogSet((dir.path() + "/log").c_str(), "ok"), 0);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_WRITE);
    EXPECT_EQ(OLIBCErrorGetFile(), kSecond);  // the pointer itself, not a copy
    EXPECT_EQ(OLIBCErrorGetLine(), 2);
}

TEST(ErrorRecord, SetterNamesItsOwnSourceFileAsTheBuildNamesIt)
{
    // The recorded file is the setter's own tag, not this test's source. Only a positive line is
    // checked because its value depends on the library source.
    EXPECT_EQ(OLIBCErrorLogSet(nullptr, "x"), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(OLIBCErrorGetFile(), "error_log_set");
    EXPECT_GT(OLIBCErrorGetLine(), 0);
}

TEST(ErrorLogSet, AppendsLinesLiterally)
{
    TempDir dir;
    std::string log = dir.path() + "/update.log";
    ASSERT_EQ(OLIBCErrorLogSet(log.c_str(), "first %s %d"), 0);
    ASSERT_EQ(OLIBCErrorLogSet(log.c_str(), ""), 0);
    ASSERT_EQ(OLIBCErrorLogSet(log.c_str(), "ends\n"), 0);
    // Each call writes its text unformatted and then one LF, so the empty message becomes a bare
    // LF and "ends\n" gains a second one.
    EXPECT_EQ(slurp(log), "first %s %d\n\nends\n\n");
}

TEST(ErrorLogSet, FailuresRecordTheirCodes)
{
    TempDir dir;
    // The directory part of the path does not exist, so the open fails.
    EXPECT_EQ(OLIBCErrorLogSet((dir.path() + "/missing/log").c_str(), "x"), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_OPEN);
    EXPECT_EQ(OLIBCErrorLogSet("/tmp/x", nullptr), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    // A full disk: the line cannot be written, and the caller is told so.
    EXPECT_EQ(OLIBCErrorLogSet("/dev/full", "x"), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_WRITE);
}

}  // namespace
