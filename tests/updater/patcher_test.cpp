// The flash-partition patcher's shared pieces in the appliance sandbox: the
// block copy and compare on real files and a pipe, the checksum reader with
// the real cksum, the look-ups, the backup of the flash with the real dd,
// and the re-layout of partition sizes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/sandbox/bare.h"
#include "tests/support/case_rows.h"
#include "tests/updater/flash_fixture.h"
#include "updater/updater_flash_partitions.h"

namespace {

using logmatch::LoggedLine;
using logmatch::Blob;

// --- Block copy ---------------------------------------------------------

TEST(PatcherCopy, RefusesNothingToCopySilently)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile("/src", "abc");
    a.writeFile("/dst", "xyz");
    // Each call has a zero length, a zero block size or a null path, and each must return -1. The
    // empty syslog and the unchanged "/dst" below show that these refusals log nothing and write
    // nothing.
    EXPECT_EQ(a.call([] {
        EXPECT_EQ(UPDTCopyFile("/src", "/dst", 0, 4096), -1);
        EXPECT_EQ(UPDTCopyFile("/src", "/dst", 3, 0), -1);
        EXPECT_EQ(UPDTCopyFile(nullptr, "/dst", 3, 4096), -1);
        EXPECT_EQ(UPDTVerifyFile("/src", "/dst", 0, 4096), -1);
        EXPECT_EQ(UPDTVerifyFile("/src", "/dst", 3, 0), -1);
        EXPECT_EQ(UPDTVerifyFile("/src", nullptr, 3, 4096), -1);
        return 0;
    }), 0);
    EXPECT_TRUE(a.syslog().empty());
    EXPECT_EQ(a.readFile("/dst"), "xyz");
}

TEST(PatcherCopy, OntoAMissingDestinationMakesNoFile)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile("/src", "abc");
    // The lambda maps the expected -1 to 0, so the single check on the call's value fails on a
    // success or on any other code.
    EXPECT_EQ(a.call([] { return UPDTCopyFile("/src", "/missing", 3, 4096) == -1 ? 0 : 1; }), 0);
    // The destination is only opened, never created: a missing one fails with ENOENT (the errno 2
    // in the logged line) and leaves no file behind.
    EXPECT_FALSE(a.exists("/missing"));
    EXPECT_TRUE(LoggedLine(a, "updater_util:#(UPDTCopyFile) open [/missing] error: (2) No such file or directory."));
}

// A device that takes no more (ENOSPC) fails the copy.
TEST(PatcherCopy, OntoAFullDeviceFails)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile("/src", Blob("image", 100000));
    // Opening "/dev/full" succeeds, but every write to it fails with ENOSPC (errno 28), so the
    // failure comes from the first write rather than from the open.
    EXPECT_EQ(a.call([] { return UPDTCopyFile("/src", "/dev/full", 100000, 65536) == -1 ? 0 : 1; }), 0);
    EXPECT_TRUE(
        LoggedLine(a, "updater_util:#(UPDTCopyFile) write file [/dev/full] error: (28) No space left on device."));
}

// The destination stands for a partition: written from its first byte, its
// tail beyond the data kept; a longer source is copied whole and the
// difference only reported. Progress runs over copy and compare together.
TEST(PatcherCopy, WholeSourceOverTheDeviceStartWithProgress)
{
    sandbox::Appliance a(sandbox::Bare());
    const std::string src = Blob("image", 100000);
    a.writeFile("/src", src);
    a.writeFile("/dst", std::string(150000, 'z'));
    EXPECT_EQ(a.call([] {
        // A total of 200000 covers this copy of 100000 bytes and the later compare of as many.
        gCopyTotalBytes = 200000;
        // Asking for 70000 bytes with 65536-byte blocks still copies the whole 100000-byte source.
        // The shortfall is only logged, with errno 0 since no call failed, and the copy returns 0.
        EXPECT_EQ(UPDTCopyFile("/src", "/dst", 70000, 65536), 0);
        return 0;
    }), 0);
    // After the copy, 100000 of the 200000 bytes are counted and the progress file reads "P:80".
    EXPECT_EQ(flashtest::Progress(a), "P:80");
    // The 150000-byte destination is not truncated: its first 100000 bytes are the source and its
    // last 50000 stay 'z'.
    EXPECT_TRUE(a.readFile("/dst") == src + std::string(50000, 'z'));
    EXPECT_TRUE(LoggedLine(a, "updater_util:#(UPDTCopyFile) read file [/src] only 100000 bytes, 70000 bytes needed: "
                          "(0) Success."));
    EXPECT_EQ(a.call([] {
        // The counter is set to what the copy counted, so the compare's progress continues from
        // there. Adding the compare's 100000 bytes makes the full 200000, which gives "P:100".
        gCopiedBytes = 100000;
        gCopyTotalBytes = 200000;
        return UPDTVerifyFile("/src", "/dst", 100000, 65536) == 0 ? 0 : 1;
    }), 0);
    EXPECT_EQ(flashtest::Progress(a), "P:100");
}

// Without a total there is no share to report: nothing is written, and
// nothing divides by zero.
TEST(PatcherCopy, NoTotalNoProgress)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile("/src", Blob("image", 5000));
    a.writeFile("/dst", "");
    EXPECT_EQ(a.call([] {
        // A zero total turns the progress report off while the byte counter still runs.
        gCopyTotalBytes = 0;
        EXPECT_EQ(UPDTCopyFile("/src", "/dst", 5000, 1024), 0);
        EXPECT_EQ(UPDTVerifyFile("/src", "/dst", 5000, 1024), 0);
        // Copy and compare each add their 5000 bytes to the counter, 10000 in all.
        EXPECT_EQ(gCopiedBytes, 10000);
        return 0;
    }), 0);
    // No progress file is written when the total is zero.
    EXPECT_FALSE(a.exists("/tmp/update.progress"));
}

// --- Block compare ------------------------------------------------------

struct CompareCase {
    const char *name;
    std::string second;  // the first file is Blob("first", 150000)
    // What UPDTVerifyFile must return for this row.
    int result;
    const char *message;  // "" for none
};

using testcase::PrintTo;

class PatcherCompare : public ::testing::TestWithParam<CompareCase> {};

// Flips bits of the byte at the given offset. XOR with the nonzero 0x5a always changes it, so the
// result differs from the input in exactly that byte.
std::string Changed(std::string s, size_t at)
{
    s[at] ^= 0x5a;
    return s;
}

// With 65536-byte blocks, 150000 bytes make two full blocks and a last one of 18928 bytes.
const std::string kFirst = Blob("first", 150000);

// In "SecondEndsFirst" the 100000-byte second file fills the first block but gives only 34464 of
// the second block's 65536 bytes before end of file, which is logged with errno 0. In
// "DiffersInTheSecondBlock" the changed byte 70000 lies in the block starting at 65536, and that
// block start is the offset the log names.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatcherCompare,
    ::testing::Values(
        CompareCase{"Equal", kFirst, 0, ""},
        CompareCase{"SecondGoesOn", kFirst + "tail of the partition", 0, ""},
        CompareCase{"SecondEndsFirst", kFirst.substr(0, 100000), -1,
                    "updater_util:#(UPDTVerifyFile) read file [/second] error: (0) Success."},
        CompareCase{"DiffersInTheSecondBlock", Changed(kFirst, 70000), -1,
                    "updater_util:#(UPDTVerifyFile) compare file [/first] vs [/second] error at offset 0x65536"},
        CompareCase{"DiffersAtTheFirstByte", Changed(kFirst, 0), -1,
                    "updater_util:#(UPDTVerifyFile) compare file [/first] vs [/second] error at offset 0x0"}),
    testcase::ByRowName());

TEST_P(PatcherCompare, FirstAgainstTheStartOfTheSecond)
{
    const CompareCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile("/first", kFirst);
    a.writeFile("/second", c.second);
    const int result = c.result;
    // Only the first 150000 bytes of the second file are compared, so a longer second file, as in
    // "SecondGoesOn", still matches.
    EXPECT_EQ(a.call([result] { return UPDTVerifyFile("/first", "/second", 150000, 65536) == result ? 0 : 1; }), 0);
    // An empty message means the row expects no log line at all.
    if (*c.message) {
        EXPECT_TRUE(LoggedLine(a, c.message)) << c.message;
    } else {
        EXPECT_TRUE(a.syslog().empty());
    }
}

// A device may hand over less than a block per read; a pipe never gives
// more than it holds (64 KiB), so a block of 100000 bytes comes in pieces.
TEST(PatcherCompareShortReads, SecondReadUntilTheBlockIsWhole)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile("/first", kFirst);
    EXPECT_EQ(a.call([] {
        // The FIFO plays a device that returns less than a block per read.
        EXPECT_EQ(mkfifo("/second", 0600), 0);
        const pid_t writer = fork();
        if (writer == 0) {
            // This open blocks until UPDTVerifyFile opens the FIFO for reading. Each write of at
            // most 7000 bytes can be read on its own, so the 100000-byte first block needs many
            // reads.
            const int fd = open("/second", O_WRONLY);
            size_t off = 0;
            while (fd >= 0 && off < kFirst.size()) {
                const size_t n = std::min<size_t>(7000, kFirst.size() - off);
                if (write(fd, kFirst.data() + off, n) != static_cast<ssize_t>(n)) {
                    // _exit ends the child without running atexit handlers or flushing the stdio
                    // buffers it inherited from the parent.
                    _exit(1);
                }
                off += n;
            }
            _exit(fd >= 0 ? 0 : 1);
        }
        // The compare returns 0 only if it keeps reading until each block is complete, instead of
        // taking a short read as the end.
        EXPECT_EQ(UPDTVerifyFile("/first", "/second", 150000, 100000), 0);
        int status = 0;
        // Reaps the writer so that no child outlives the call.
        waitpid(writer, &status, 0);
        return 0;
    }), 0);
    EXPECT_TRUE(a.syslog().empty());
}

// --- Checksum reader ----------------------------------------------------

struct CksumCase {
    const char *name;
    std::string file;     // created with "abc" unless empty
    std::string asked;    // the path handed over
    int result;
    // The words cksum prints for the three bytes "abc", checked only when result is 0.
    const char *crc;
    const char *size;
    std::string message;  // the start of the line logged, "" for none
};

class PatcherCksum : public ::testing::TestWithParam<CksumCase> {};

// 246 characters, too long for the line the checksum reader builds, so the call fails with the
// path in its message.
const std::string kLongPath = "/" + std::string(245, 'p');

// In "NameNoShellReads" the name holds "; touch x", which would make a file if the path reached a
// shell. In "OptionLikeName" the relative "-a" is asked for with "/" as the working directory, so
// it must be read as a file name, not as an option.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatcherCksum,
    ::testing::Values(
        CksumCase{"File", "/img", "/img", 0, "1219131554", "3", ""},
        CksumCase{"NameNoShellReads", "/tmp/-n; touch x", "/tmp/-n; touch x", 0, "1219131554", "3", ""},
        CksumCase{"OptionLikeName", "/-a", "-a", 0, "1219131554", "3", ""},
        CksumCase{"Missing", "", "/missing", -1, "", "", "updater_util:# Fail to get checksum, err="},
        CksumCase{"PathTooLongForTheLine", "", kLongPath, -1, "", "", "Fail to get checksum of " + kLongPath}),
    testcase::ByRowName());

TEST_P(PatcherCksum, CrcAndSizeWords)
{
    const CksumCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    if (!c.file.empty()) {
        a.writeFile(c.file, "abc");
    }
    // A copy of the row is captured by value for the lambda.
    const CksumCase cc = c;
    EXPECT_EQ(a.call([cc] {
        // Relative names such as "-a" resolve against "/", where the row's file was made.
        EXPECT_EQ(chdir("/"), 0);
        // Both buffers start as "unchanged" so a failed call can be shown to leave them untouched.
        char crc[16] = "unchanged";
        char size[16] = "unchanged";
        EXPECT_EQ(UPDTGetCksum(cc.asked.c_str(), crc, size), cc.result);
        EXPECT_STREQ(crc, cc.result == 0 ? cc.crc : "unchanged");
        EXPECT_STREQ(size, cc.result == 0 ? cc.size : "unchanged");
        return 0;
    }), 0);
    // A "touch x" run from "/" or from "/tmp" would leave one of these files.
    EXPECT_FALSE(a.exists("/x"));
    EXPECT_FALSE(a.exists("/tmp/x"));
    if (!c.message.empty()) {
        EXPECT_FALSE(logmatch::Logged(a, 0, c.message).empty()) << c.message;
    }
}

// --- Look-ups -----------------------------------------------------------

TEST(PatcherLookUp, DeviceByNameWithoutRegardToCase)
{
    sandbox::Appliance a(sandbox::Bare());
    EXPECT_EQ(a.call([] {
        // Names match the table without regard to case: "fis directory" and "REDBOOT" both find
        // their devices.
        EXPECT_STREQ(SzUPDTGetDeviceByName("fis directory"), "/dev/mtd7");
        EXPECT_STREQ(SzUPDTGetDeviceByName("REDBOOT"), "/dev/mtd0");
        EXPECT_EQ(SzUPDTGetDeviceByName("RedBoot.msys"), nullptr);
        EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);
        // A null name in the first entry ends the search at once, so "zImage" is reported as
        // unknown.
        gPartDeviceTable[0].part = nullptr;
        EXPECT_EQ(SzUPDTGetDeviceByName("zImage"), nullptr);
        return 0;
    }), 0);
    EXPECT_TRUE(LoggedLine(a, "SzUPDTGetDeviceByName(#): unknown partition name [RedBoot.msys]"));
    EXPECT_TRUE(LoggedLine(a, "SzUPDTGetDeviceByName(#): parameter error"));
    EXPECT_TRUE(LoggedLine(a, "SzUPDTGetDeviceByName(#): unknown partition name [zImage]"));
}

// A name of 16 characters fills the field without a terminator; the bytes
// after it belong to the flash base and are no part of the name.
TEST(PatcherLookUp, IndexByNameReadsAtMostTheNameField)
{
    sandbox::Appliance a(sandbox::Bare());
    EXPECT_EQ(a.call([] {
        // The two "FIS Directory" entries check that the first match wins. The last name fills all
        // 16 characters of the name field.
        FIS_ENTRY e[4] = {flashtest::Entry("RedBoot", 0, 1, 1), flashtest::Entry("FIS Directory", 1, 1, 1),
                          flashtest::Entry("FIS Directory", 2, 1, 1), flashtest::Entry("ABCDEFGHIJKLMNOP", 0, 1, 1)};
        // Puts "Q" and zeros right after the name field, so a look-up that read past 16 bytes
        // would see the name "ABCDEFGHIJKLMNOPQ".
        memcpy(&e[3].flash_base, "Q\0\0\0", 4);
        EXPECT_EQ(GetIdxByName("fis directory", e, 4), 1);
        EXPECT_EQ(GetIdxByName("abcdefghijklmnop", e, 4), 3);
        // Neither a longer nor a shorter name matches the 16-character one; the whole name must
        // agree.
        EXPECT_EQ(GetIdxByName("ABCDEFGHIJKLMNOPQ", e, 4), -1);
        EXPECT_EQ(GetIdxByName("ABCDEFGHIJKLMNO", e, 4), -1);
        // A count of zero searches nothing and reports the name as unknown.
        EXPECT_EQ(GetIdxByName("RedBoot", e, 0), -1);
        // A null name or a null table is a parameter error.
        EXPECT_EQ(GetIdxByName(nullptr, e, 4), -1);
        EXPECT_EQ(GetIdxByName("RedBoot", nullptr, 4), -1);
        return 0;
    }), 0);
    EXPECT_TRUE(LoggedLine(a, "GetIdxByName(#): unknown partition name [ABCDEFGHIJKLMNOPQ]"));
    EXPECT_TRUE(LoggedLine(a, "GetIdxByName(#): unknown partition name [RedBoot]"));
    EXPECT_TRUE(LoggedLine(a, "GetIdxByName(#): parameter error"));
}

// --- Backup of the flash ------------------------------------------------

const char *const kNames[8] = {"RedBoot", "zImage", "rd.gz", "vendor", "apps", "logo", "RedBoot Config",
                               "FIS Directory"};

// Each partition gets its own pattern and size, 20000 + 3000 * i bytes, so a backup copied from
// the wrong device can be told apart.
std::string PartContent(int i)
{
    return Blob(std::string("part") + std::to_string(i), 20000 + 3000 * i);
}

// Writes the eight partition devices and a stale file in the backup folder, which a backup must
// remove.
void AddPartitions(sandbox::Appliance &a)
{
    for (int i = 0; i < 8; ++i) {
        a.writeFile(flashtest::Partition(i), PartContent(i), 0600);
    }
    a.writeFile("/patch/e@mdya/stale", "from an earlier update");
}

// Backs up all eight partitions by name; the entries carry only the names from kNames.
int Backup()
{
    flashtest::EnterPatch();
    FIS_ENTRY e[8];
    for (int i = 0; i < 8; ++i) {
        e[i] = flashtest::Entry(kNames[i], 0, 0, 0);
    }
    return UPDTBackupOldPartition(e, 8);
}

TEST(PatcherBackup, EveryPartitionIntoAFreshFolder)
{
    sandbox::Appliance a(sandbox::Bare());
    AddPartitions(a);
    EXPECT_EQ(a.call([] { return Backup() == 0 ? 0 : 1; }), 0);
    // Each backup file is named "mtd_" plus the partition name and holds that device's bytes.
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(a.readFile(std::string("/patch/e@mdya/mtd_") + kNames[i]) == PartContent(i)) << kNames[i];
    }
    EXPECT_FALSE(a.exists("/patch/e@mdya/stale"));
    EXPECT_EQ(flashtest::Progress(a), "P:65");
    // The old folder is removed and made again in one shell line before any copy.
    EXPECT_TRUE(LoggedLine(a, "szCmd=[/bin/rm -rf /patch/e@mdya; /bin/mkdir -p /patch/e@mdya]"));
    // Names are quoted, so "RedBoot Config" with its blank stays one argument for dd.
    EXPECT_TRUE(LoggedLine(a, "UPDTBackupOldPartition(#): command=[/bin/dd if=\"/dev/mtd6\" "
                          "of=\"/patch/e@mdya/mtd_RedBoot Config\" bs=16384]"));
}

// The backup with the updater's error output in a file: what the tools say
// reaches it. The error record is left as it was.
int BackupKeepingErrors()
{
    // Standard error is pointed at a file so the messages of rm, mkdir and dd are kept. The
    // descriptor made by dup2 does not carry O_CLOEXEC, so the tools inherit it.
    const int fd = open("/tmp/updater.err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) {
        // 2 tells a set-up failure apart from the backup's own results.
        return 2;
    }
    // Clears the error record so the check below can see whether the backup touched it; a changed
    // record gives 3.
    OLIBCErrorSet(0, nullptr, 0);
    const int result = Backup();
    return OLIBCErrorGetCode() == 0 && OLIBCErrorGetFile() == nullptr ? result : 3;
}

TEST(PatcherBackup, StopsAtTheFirstPartitionWithoutDevice)
{
    sandbox::Appliance a(sandbox::Bare());
    AddPartitions(a);
    // Without "/dev/mtd5", the "logo" device, dd fails on the sixth partition.
    a.remove("/dev/mtd5");
    EXPECT_EQ(a.call([] { return BackupKeepingErrors() == -1 ? 0 : 1; }), 0);
    for (int i = 0; i < 8; ++i) {
        // Only the five backups before "logo" exist, since the backup stops at its first failure.
        EXPECT_EQ(a.exists(std::string("/patch/e@mdya/mtd_") + kNames[i]), i < 5) << kNames[i];
    }
    // The progress file reads "P:50", short of the "P:65" of a full backup.
    EXPECT_EQ(flashtest::Progress(a), "P:50");
    EXPECT_TRUE(LoggedLine(a, "updater_util:# UPDTExecute(#): failed to execute cmd=[/bin/dd if=\"/dev/mtd5\" "
                              "of=\"/patch/e@mdya/mtd_logo\" bs=16384], ret = 1"));
    const std::string err = a.readFile("/tmp/updater.err");
    // dd's own message, naming the device and the error, reached the redirected standard error.
    EXPECT_NE(err.find("/dev/mtd5"), std::string::npos) << err;
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
}

// A tool killed by a signal fails as the shell reports it: 128 + the signal.
TEST(PatcherBackup, AKilledCopyFailsWithTheSignal)
{
    sandbox::Appliance a(sandbox::Bare());
    AddPartitions(a);
    // The replacement dd kills its own shell with SIGKILL, signal 9, so the reported status is 128
    // + 9 = 137.
    a.writeFile("/bin/dd", "#!/bin/sh\nkill -KILL $$\n", 0755);
    EXPECT_EQ(a.call([] { return BackupKeepingErrors() == -1 ? 0 : 1; }), 0);
    EXPECT_TRUE(LoggedLine(a, "updater_util:# UPDTExecute(#): failed to execute cmd=[/bin/dd if=\"/dev/mtd0\" "
                              "of=\"/patch/e@mdya/mtd_RedBoot\" bs=16384], ret = 137"));
    // The first failure stops the backup before the second partition.
    EXPECT_FALSE(a.exists("/patch/e@mdya/mtd_zImage"));
}

// As on the command line, the folder that mkdir leaves decides: an old
// backup that cannot be removed whole (a file system mounted inside it)
// still leaves a folder the copies go to.
TEST(PatcherBackup, AFailedRemovalWithAUsableFolderGoesOn)
{
    sandbox::Appliance a(sandbox::Bare());
    AddPartitions(a);
    // A tmpfs mounted inside the old backup folder makes rm -rf fail on that mount point, while
    // mkdir -p still finds the folder there.
    a.mountTmpfs("/patch/e@mdya/busy", 1 << 20);
    // The result is the backup's own: 0, with the error record untouched.
    EXPECT_EQ(a.call([] { return BackupKeepingErrors(); }), 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(a.readFile(std::string("/patch/e@mdya/mtd_") + kNames[i]) == PartContent(i)) << kNames[i];
    }
    EXPECT_FALSE(a.exists("/patch/e@mdya/stale"));
    EXPECT_EQ(flashtest::Progress(a), "P:65");
    // rm's complaint about the busy mount point is in the error file.
    EXPECT_NE(a.readFile("/tmp/updater.err").find("busy"), std::string::npos) << a.readFile("/tmp/updater.err");
}

TEST(PatcherBackup, EmptyDeviceTableFailsAfterTheFolderIsRecreated)
{
    sandbox::Appliance a(sandbox::Bare());
    AddPartitions(a);
    EXPECT_EQ(a.call([] {
        // With the table ended at its first entry, the folder is still remade before the first
        // look-up fails.
        gPartDeviceTable[0].part = nullptr;
        return Backup() == -1 ? 0 : 1;
    }), 0);
    EXPECT_TRUE(a.exists("/patch/e@mdya"));
    EXPECT_FALSE(a.exists("/patch/e@mdya/stale"));
    EXPECT_TRUE(LoggedLine(a, "SzUPDTGetDeviceByName(#): unknown partition name [RedBoot]"));
    EXPECT_TRUE(LoggedLine(a, "UPDTBackupOldPartition(#): fail to get device path"));
}

// A cut "rm -rf" line could name a parent folder: a patch folder the line
// cannot hold is refused before anything is removed.
TEST(PatcherBackup, PatchFolderTooLongForTheCommandRemovesNothing)
{
    sandbox::Appliance a(sandbox::Bare());
    // The backup folder is this path plus "/e@mdya", 124 characters. The line "/bin/rm -rf
    // <folder>; /bin/mkdir -p <folder>" would then take 12 + 124 + 16 + 124 = 276 characters, more
    // than 256.
    const std::string dir = "/patch/" + std::string(110, 'd');
    a.writeFile(dir + "/e@mdya/kept", "an earlier backup");
    const std::string d = dir;
    EXPECT_EQ(a.call([d] {
        // gPatchDir is replaced for this call, so the backup folder moves under the long path.
        snprintf(gPatchDir, sizeof(gPatchDir), "%s", d.c_str());
        FIS_ENTRY e = flashtest::Entry("RedBoot", 0, 0, 0);
        EXPECT_EQ(UPDTBackupOldPartition(&e, 1), -1);
        // A null table and a count of zero are both refused as parameter errors.
        EXPECT_EQ(UPDTBackupOldPartition(nullptr, 1), -1);
        EXPECT_EQ(UPDTBackupOldPartition(&e, 0), -1);
        return 0;
    }), 0);
    // Nothing was removed from the earlier backup.
    EXPECT_TRUE(a.exists(dir + "/e@mdya/kept"));
    EXPECT_TRUE(LoggedLine(a, "UPDTBackupOldPartition(#): command does not fit 256 bytes"));
    EXPECT_TRUE(LoggedLine(a, "UPDTBackupOldPartition(#): parameter error "));
}

// --- Re-layout ----------------------------------------------------------

struct Row {
    const char *part;
    // Blocks a row has to spare (positive) or needs (negative).
    int32_t balance;
    uint32_t start;  // in erase blocks
    uint32_t size;   // in erase blocks
    // The row's image file; the loader's row is known by "RedBoot.msys".
    const char *file = "f";
};
struct After {
    int32_t balance;
    // Blocks the row gained (positive) or gave (negative).
    int32_t resize;
    uint32_t start;
    uint32_t size;
    // 1 exactly where the row's start or size ends up different from what it was given.
    int32_t fneedupdate;
};
struct RelayoutCase {
    const char *name;
    std::vector<Row> rows;
    int result;
    std::vector<After> after;
};

class PatcherRelayout : public ::testing::TestWithParam<RelayoutCase> {};

// In "LargestBalanceGives", b needs 2 blocks and c, with the largest balance of 5, gives both. c's
// balance drops to 3 and its size to 8, and it starts 2 blocks later at 22, while b grows from 10
// to 12 blocks. In "DonorBeforeTheRowGrowsItDownwards" the donor a comes before b, so a shrinks to
// 7 blocks and b starts at 7 with 13 blocks.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatcherRelayout,
    ::testing::Values(
        // The largest balance gives, block by block; rows after a changed one
        // move by what it gained.
        RelayoutCase{"LargestBalanceGives",
                     {{"a", 3, 0, 10}, {"b", -2, 10, 10}, {"c", 5, 20, 10}},
                     0,
                     {{3, 0, 0, 10, 0}, {0, 2, 10, 12, 1}, {3, -2, 22, 8, 1}}},
        RelayoutCase{"EqualBalancesTheEarlierGives",
                     {{"a", -1, 0, 10}, {"b", 2, 10, 10}, {"c", 2, 20, 10}},
                     0,
                     {{0, 1, 0, 11, 1}, {1, -1, 11, 9, 1}, {2, 0, 20, 10, 0}}},
        RelayoutCase{"DonorBeforeTheRowGrowsItDownwards",
                     {{"a", 4, 0, 10}, {"b", -3, 10, 10}},
                     0,
                     {{1, -3, 0, 7, 1}, {0, 3, 7, 13, 1}}},
        // Fixed rows neither give nor move, wherever they stand.
        RelayoutCase{"FixedRowsStayWhereTheyAre",
                     {{"a", -1, 0, 10}, {"VENDOR", 9, 10, 10}, {"c", 3, 20, 10}},
                     0,
                     {{0, 1, 0, 11, 1}, {9, 0, 10, 10, 0}, {2, -1, 21, 9, 1}}},
        RelayoutCase{"OnlyFixedRowsAndTheLoaderHaveSpare",
                     {{"vendor", 9, 0, 10}, {"redboot.MSYS", 9, 10, 10}, {"FIS Directory", 9, 20, 10},
                      {"RedBoot Config", 9, 30, 10}, {"x", -1, 40, 10}},
                     -1,
                     {{9, 0, 0, 10, 0}, {9, 0, 10, 10, 0}, {9, 0, 20, 10, 0}, {9, 0, 30, 10, 0}, {-1, 0, 40, 10, 0}}},
        // The loader's partition is named "RedBoot"; its row is known by the
        // loader's file, and never gives.
        RelayoutCase{"TheLoadersRowNeverGives",
                     {{"RedBoot", 9, 0, 10, "RedBoot.msys"}, {"a", -1, 10, 10}, {"b", 2, 20, 10}},
                     0,
                     {{9, 0, 0, 10, 0}, {0, 1, 10, 11, 1}, {1, -1, 21, 9, 1}}},
        RelayoutCase{"OneRowAlone", {{"a", -1, 0, 10}}, -1, {{-1, 0, 0, 10, 0}}},
        // What moved before the donors ran dry stays moved; no size changes.
        RelayoutCase{"DonorsRunDryHalfWay",
                     {{"a", -3, 0, 10}, {"b", 2, 10, 10}},
                     -1,
                     {{-1, 2, 0, 10, 0}, {0, -2, 10, 10, 0}}}),
    testcase::ByRowName());

TEST_P(PatcherRelayout, MovesSpareBlocksToRowsThatNeedThem)
{
    // A copy of the row is captured by value.
    const RelayoutCase c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    EXPECT_EQ(a.call([c] {
        constexpr uint32_t kBlock = 0x10000;
        // The function's block size is set to the same 0x10000 used to turn the rows' block counts
        // into bytes.
        gEraseBlockSize = kBlock;
        std::vector<PATCH_INFO> rows;
        for (const Row &r : c.rows) {
            rows.push_back({r.part, r.file, r.start * kBlock, 0, r.size * kBlock, r.balance, 0, 0, 0});
        }
        EXPECT_EQ(ErrUPDTAdjustPartitionSize(rows.data(), static_cast<int>(rows.size())), c.result);
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].part);
            EXPECT_EQ(rows[i].balance, c.after[i].balance);
            EXPECT_EQ(rows[i].resize, c.after[i].resize);
            EXPECT_EQ(rows[i].start, c.after[i].start * kBlock);
            EXPECT_EQ(rows[i].size, c.after[i].size * kBlock);
            EXPECT_EQ(rows[i].fneedupdate, c.after[i].fneedupdate);
        }
        return 0;
    }), 0);
    // The "negative balance" line is logged exactly when the re-layout fails.
    EXPECT_EQ(LoggedLine(a, "ErrUPDTAdjustPartitionSize(#): negative balance"), c.result == -1);
}

}  // namespace
