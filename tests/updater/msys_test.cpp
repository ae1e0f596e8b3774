// The MSys flash back end end to end in the sandbox: the driver's requests
// answered by the hardware stand-in's model of the flash, the partitions
// written and read by the real dd, then rolled back; after every roll-back
// all eight partitions and the layout are as they were.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sandbox/bare.h"
#include "tests/support/case_rows.h"
#include "tests/updater/flash_fixture.h"
#include "updater/updater_flash_partitions.h"

namespace {

using flashtest::InPreloadedRun;
using logmatch::LoggedLine;
using flashtest::Phase;
using logmatch::Blob;

const char *const kNames[8] = {"RedBoot", "zImage", "rd.gz", "vendor", "apps", "logo", "RedBoot Config",
                               "FIS Directory"};
const size_t kData[8] = {40000, 200000, 300000, 1000, 100000, 30000, 4096, 2048};

flashtest::Flash Before()
{
    flashtest::Flash f{{4, 16, 24, 1, 12, 4, 1, 1}, {}};
    for (int i = 0; i < 8; ++i) {
        f.content[i] = Blob(std::string("old ") + kNames[i], kData[i]);
    }
    return f;
}

constexpr char kSavedEntries[] = "/patch/entries.bin";

struct Scenario {
    const char *name;
    size_t zImage;                    // bytes of the patch's new zImage, 0 for none
    std::string fail;                 // OVRI_HW_FAIL during the update
    bool dropVendorBackup;            // the backup of partition 3 is gone when the writing starts
    int result;
    int repartitioned;
    std::array<uint32_t, 8> layout;   // after the update
    std::string progress;             // after the update, "" for no record
    // The backups hold the whole old partitions, erased bytes (0xFF) after
    // the data, as dd reads them from a device.
    bool wholeBackups = false;
    int restore = -1;                 // the roll-back's restore argument, -1: the re-partitioned flag
    std::string rollbackFail = "";    // OVRI_HW_FAIL during the roll-back
    int rollbackResult = 0;
    std::array<uint32_t, 8> layoutAfterRollback = {4, 16, 24, 1, 12, 4, 1, 1};
    int entries = 8;                  // handed to the writing and the roll-back: at least the rows
    int rowWithoutFile = -1;          // a row of the table that names no file, -1: none
};

using testcase::PrintTo;

constexpr std::array<uint32_t, 8> kOld = {4, 16, 24, 1, 12, 4, 1, 1};
// zImage grows by 4 blocks: rd.gz and apps (balance 5 each, the earlier
// first on a tie) give 2 each; vendor and the two fixed rows never give.
constexpr std::array<uint32_t, 8> kGrown = {4, 20, 22, 1, 10, 4, 1, 1};

class MSysUpdate : public ::testing::TestWithParam<Scenario> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, MSysUpdate,
    ::testing::Values(Scenario{"NoImagesWritesNothing", 0, "", false, 0, 0, kOld, ""},
                      Scenario{"ChangedPartitionOnly", 250000, "", false, 0, 0, kOld, "P:70"},
                      Scenario{"GrownImageRepartitions", 20 * 16384, "", false, 0, 1, kGrown, "P:100"},
                      Scenario{"DdFailsAtPartition3", 20 * 16384, "", true, -1, 1, kGrown, "P:75"},
                      // The format erased the flash before the table failed:
                      // the roll-back must lay the old one out again.
                      Scenario{"TableRequestFailsAfterFormat", 20 * 16384, "40084d19", false, -1, 1, kOld, "P:65"},
                      Scenario{"NoDonorTouchesNothing", 40 * 16384, "", false, -1, 0, kOld, "P:65"},
                      // A donor gives only spare blocks: its data, not its
                      // whole old partition, goes back.
                      Scenario{"DonorsWholeBackupIsCutToItsData", 20 * 16384, "", false, 0, 1, kGrown, "P:100", true},
                      // Without a restore the new layout stays.
                      Scenario{"RollBackWithoutRestoreKeepsTheLayout", 20 * 16384, "", false, 0, 1, kGrown, "P:100",
                               false, 0, "", 0, kGrown},
                      Scenario{"MoreEntriesThanRows", 20 * 16384, "", false, 0, 1, kGrown, "P:100", false, -1, "", 0,
                               kOld, 9},
                      Scenario{"RollBackWhoseFormatFails", 20 * 16384, "", false, 0, 1, kGrown, "P:100", false, -1,
                               "40044d18", -1, kGrown},
                      // Once re-partitioned, a row that names no file is
                      // written from its backup copy, as one whose file the
                      // patch lacks, and the rows after it are written too.
                      Scenario{"RowWithoutAFileIsWrittenFromItsBackup", 20 * 16384, "", false, 0, 1, kGrown, "P:100",
                               false, -1, "", 0, kOld, 8, 2}),
    testcase::ByRowName());

void UpdateInside(const Scenario &s)
{
    flashtest::UseFlashTable();
    if (s.rowWithoutFile >= 0) {
        gPatchInfo[s.rowWithoutFile].file = nullptr;
    }
    flashtest::EnterPatch();
    FIS_ENTRY entries[9] = {};
    ASSERT_EQ(UPDTMSysGetPartitionInfo(entries), 8);
    const flashtest::Flash old = Before();
    uint32_t base = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(flashtest::FisNameOf(entries[i]).c_str(), kNames[i]);
        EXPECT_EQ(entries[i].flash_base, base);
        EXPECT_EQ(entries[i].size, old.blocks[i] * flashtest::kUnit);
        EXPECT_EQ(entries[i].data_length, kData[i]);
        base += entries[i].size;
    }
    ASSERT_EQ(UPDTMSysInitPatchInfo(entries, 8), 0);
    ASSERT_EQ(UPDTBackupOldPartition(entries, 8), 0);
    if (s.wholeBackups) {
        for (int i = 0; i < 8; ++i) {
            const std::string path = std::string("/patch/e@mdya/mtd_") + kNames[i];
            FILE *backup = fopen(path.c_str(), "ae");
            ASSERT_NE(backup, nullptr) << path;
            const std::string erased(entries[i].size - kData[i], '\xff');
            ASSERT_EQ(fwrite(erased.data(), 1, erased.size(), backup), erased.size());
            fclose(backup);
        }
    }
    // The progress of the backup is not what the test reads.
    unlink("/tmp/update.progress");
    FILE *fp = fopen(kSavedEntries, "we");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fwrite(entries, sizeof(entries), 1, fp), 1u);
    fclose(fp);
    if (s.dropVendorBackup) {
        ASSERT_EQ(rename("/patch/e@mdya/mtd_vendor", "/patch/vendor.away"), 0);
    }
    if (s.name == std::string("NoDonorTouchesNothing")) {
        UPDTProgressSet('P', 65);
    }
    if (s.name == std::string("TableRequestFailsAfterFormat")) {
        UPDTProgressSet('P', 65);
    }
    int repartitioned = 0;
    EXPECT_EQ(UPDTMSysDoPatch(entries, s.entries, &repartitioned), s.result);
    EXPECT_EQ(repartitioned, s.repartitioned);
}

void RollBackInside(int restore, int result, int count)
{
    flashtest::UseFlashTable();
    flashtest::EnterPatch();
    rename("/patch/vendor.away", "/patch/e@mdya/mtd_vendor");
    FIS_ENTRY entries[9];
    FILE *fp = fopen(kSavedEntries, "re");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fread(entries, sizeof(entries), 1, fp), 1u);
    fclose(fp);
    gEraseBlockSize = flashtest::kUnit;
    EXPECT_EQ(UPDTMSysRollBack(entries, count, restore), result);
}

// The old content followed by erased bytes up to the length.
std::string Erased(const std::string &content, size_t length)
{
    return content + std::string(length > content.size() ? length - content.size() : 0, '\xff');
}

// The records' lines that begin with the text, and where they stand.
std::vector<size_t> At(const std::vector<std::string> &records, const std::string &begin)
{
    std::vector<size_t> at;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].rfind(begin, 0) == 0) {
            at.push_back(i);
        }
    }
    return at;
}

// The device receives blocks of 16384 bytes, the last one as long as what
// is left; format and layout come before any write.
void ExpectBlocksAfterLayout(const std::vector<std::string> &records, const std::string &zImage, bool formatted)
{
    const std::vector<size_t> writes = At(records, "/dev/mtd1 write ");
    ASSERT_FALSE(writes.empty());
    size_t total = 0;
    for (size_t k = 0; k < writes.size(); ++k) {
        const size_t n = std::stoul(records[writes[k]].substr(strlen("/dev/mtd1 write ")));
        if (k + 1 < writes.size()) {
            EXPECT_EQ(n, 16384u) << records[writes[k]];
        }
        total += n;
    }
    EXPECT_EQ(total, zImage.size());
    if (formatted) {
        const std::vector<size_t> format = At(records, flashtest::kFormatRecord);
        const std::vector<size_t> table = At(records, "/dev/mtd0 40084d19 ");
        ASSERT_EQ(format.size(), 1u);
        ASSERT_EQ(table.size(), 1u);
        EXPECT_LT(format[0], table[0]);
        for (size_t i : At(records, "/dev/mtd")) {
            if (records[i].find(" write ") != std::string::npos) {
                EXPECT_GT(i, table[0]) << records[i];
            }
        }
    }
    EXPECT_TRUE(At(records, "/dev/mtd1 write ENOSPC").empty());
}

TEST_P(MSysUpdate, UpdateThenRollBack)
{
    const Scenario &s = GetParam();
    if (InPreloadedRun()) {
        if (Phase() == "update") {
            UpdateInside(s);
        } else {
            RollBackInside(s.restore < 0 ? s.repartitioned : s.restore, s.rollbackResult, s.entries);
        }
        return;
    }
    sandbox::Appliance a(sandbox::Bare());
    const flashtest::Flash old = Before();
    flashtest::AddFlash(a, old);
    const std::string zImage = Blob("new zImage", s.zImage);
    if (s.zImage) {
        a.writeFile("/patch/zImage", zImage);
    } else {
        a.makeDir("/patch");
    }
    flashtest::RunPreloaded(a, {{"PHASE", "update"}, {"OVRI_HW_FAIL", s.fail}});

    const std::vector<std::string> records = flashtest::Records(a);
    const bool formatted = std::find(records.begin(), records.end(), flashtest::kFormatRecord) != records.end();
    EXPECT_EQ(formatted, s.repartitioned == 1);
    EXPECT_EQ(a.readFile(flashtest::kTable), flashtest::TableText(s.layout));
    if (s.repartitioned) {
        EXPECT_NE(std::find(records.begin(), records.end(), flashtest::SetTableRecord(kGrown)), records.end());
    }
    EXPECT_EQ(s.progress.empty() ? "" : flashtest::Progress(a), s.progress);
    // What each partition holds after the update: the new image, the old
    // content (kept, or written again from its backup), or nothing (erased
    // and not yet written).
    for (int i = 0; i < 8; ++i) {
        std::string expected = old.content[i];
        if (i == 1 && s.zImage && s.result == 0) {
            expected = zImage;
        } else if (s.repartitioned && s.result != 0 && (s.fail.size() || i >= 3)) {
            expected = "";
        } else if (i == 1 && s.zImage && s.repartitioned) {
            expected = zImage;
        } else if (s.wholeBackups && s.repartitioned) {
            // Written back from the backup in whole blocks of its data.
            expected = Erased(old.content[i], (kData[i] + 16383) / 16384 * 16384);
        }
        EXPECT_TRUE(a.readFile(flashtest::Partition(i)) == expected) << flashtest::Partition(i);
    }
    if (s.name == std::string("NoImagesWritesNothing")) {
        for (const char *name : kNames) {
            EXPECT_TRUE(LoggedLine(a, std::string("UPDTMSysDoPatch: skip updating [") + name + "]")) << name;
        }
    }
    if (s.name == std::string("NoDonorTouchesNothing")) {
        EXPECT_TRUE(LoggedLine(a, "ErrUPDTAdjustPartitionSize(#): negative balance"));
        EXPECT_TRUE(LoggedLine(a, "UPDTMSysDoPatch(#): fail to resize"));
        return;
    }

    if (s.zImage && s.result == 0) {
        ExpectBlocksAfterLayout(records, zImage, s.repartitioned == 1);
    }

    const std::vector<std::string> partitions = [&a] {
        std::vector<std::string> p;
        for (int i = 0; i < 8; ++i) {
            p.push_back(a.readFile(flashtest::Partition(i)));
        }
        return p;
    }();
    a.remove(flashtest::kRecords);
    flashtest::RunPreloaded(a, {{"PHASE", "rollback"}, {"OVRI_HW_FAIL", s.rollbackFail}});
    const std::vector<std::string> rolled = flashtest::Records(a);
    EXPECT_EQ(std::count(rolled.begin(), rolled.end(), flashtest::kFormatRecord),
              (s.restore < 0 ? s.repartitioned : s.restore) == 1 ? 1 : 0);
    EXPECT_EQ(a.readFile(flashtest::kTable), flashtest::TableText(s.layoutAfterRollback));
    if (s.rollbackResult != 0) {
        // The format was refused: nothing was written back.
        EXPECT_TRUE(LoggedLine(a, "UPDTMSysRollBack(#): fail to resize"));
        for (int i = 0; i < 8; ++i) {
            EXPECT_TRUE(a.readFile(flashtest::Partition(i)) == partitions[i]) << flashtest::Partition(i);
        }
        return;
    }
    for (int i = 0; i < 8; ++i) {
        const std::string expected = s.wholeBackups ? Erased(old.content[i], old.blocks[i] * 16384) : old.content[i];
        EXPECT_TRUE(a.readFile(flashtest::Partition(i)) == expected) << flashtest::Partition(i);
    }
    EXPECT_EQ(flashtest::Progress(a), "P:100");
}

// The steps that refuse before the flash is touched.
TEST(MSysRefusals, BeforeTheFlashIsTouched)
{
    if (InPreloadedRun()) {
        const uint32_t counts[9] = {};
        EXPECT_EQ(UPDTMSysFormat(counts, 7), -1);
        EXPECT_EQ(UPDTMSysFormat(counts, 9), -1);
        EXPECT_EQ(UPDTMSysFormat(nullptr, 8), -1);

        // A name the FIS field cannot hold whole.
        flashtest::UseFlashTable();
        gPatchInfo[5].part = "a name of sixteen";
        FIS_ENTRY entries[8];
        EXPECT_EQ(UPDTMSysGetPartitionInfo(entries), -1);
        flashtest::UseFlashTable();
        EXPECT_EQ(UPDTMSysGetPartitionInfo(entries), 8);
        flashtest::EnterPatch();
        EXPECT_EQ(UPDTMSysInitPatchInfo(entries, 8), 0);

        // A group update must bring every image before the flash is erased.
        gPatchInfo[1].balance = -1;
        gGroupUpdate = 1;
        int flag = 0;
        EXPECT_EQ(UPDTMSysDoPatch(entries, 8, &flag), -1);
        gGroupUpdate = 0;
        // Re-partitioning and a restoring roll-back need all eight.
        gPatchInfoCount = 7;
        EXPECT_EQ(UPDTMSysDoPatch(entries, 8, &flag), -1);
        EXPECT_EQ(UPDTMSysRollBack(entries, 7, 1), -1);
        EXPECT_EQ(UPDTMSysDoPatch(entries, 7, nullptr), -1);
        EXPECT_EQ(flag, 0);
        return;
    }
    sandbox::Appliance a(sandbox::Bare());
    const flashtest::Flash old = Before();
    flashtest::AddFlash(a, old);
    a.makeDir("/patch");
    flashtest::RunPreloaded(a);
    for (const char *m : {"UPDTMSysFormat(#): parameter error", "UPDTMSysGetPartitionInfo(#): parameter error",
                          "UPDTMSysDoPatch(#): failed to update. [RedBoot.msys] does not exist",
                          "UPDTMSysDoPatch(#): parameter error ", "UPDTMSysRollBack(#): parameter error "}) {
        EXPECT_TRUE(LoggedLine(a, m)) << m;
    }
    // Only the one get request reached the driver.
    EXPECT_EQ(flashtest::Records(a), std::vector<std::string>{"/dev/mtd0 80084d1a "});
    flashtest::ExpectFlash(a, old);
}

// A driver that does not give its table ends the update before anything
// is read or written.
TEST(MSysRefusals, AFailedGetTableRequestEndsTheUpdate)
{
    if (InPreloadedRun()) {
        flashtest::UseFlashTable();
        FIS_ENTRY entries[8];
        EXPECT_EQ(UPDTMSysGetPartitionInfo(entries), -1);
        return;
    }
    sandbox::Appliance a(sandbox::Bare());
    const flashtest::Flash old = Before();
    flashtest::AddFlash(a, old);
    flashtest::RunPreloaded(a, {{"OVRI_HW_FAIL", "80084d1a"}});
    EXPECT_TRUE(LoggedLine(a, "UPDTMSysGetPartitionInfo(#): fail to get partition information, errno = 5"));
    flashtest::ExpectFlash(a, old);
}

// Every partition counts toward the flash, kept or written.
TEST(MSysTable, ExactlyTheFlashsUnits)
{
    sandbox::Appliance a(sandbox::Bare());
    a.makeDir("/patch");
    EXPECT_EQ(a.call([] {
        flashtest::UseFlashTable();
        flashtest::EnterPatch();
        FIS_ENTRY entries[8];
        for (int i = 0; i < 8; ++i) {
            entries[i] = flashtest::Entry(kNames[i], 0, 200 * flashtest::kUnit, 120 * flashtest::kUnit);
        }
        entries[7].data_length = 127 * flashtest::kUnit;  // 7 × 120 + 127 = 967
        EXPECT_EQ(UPDTMSysInitPatchInfo(entries, 8), 0);
        EXPECT_EQ(gEraseBlockSize, flashtest::kUnit);
        entries[7].data_length += 1;
        EXPECT_EQ(UPDTMSysInitPatchInfo(entries, 8), -1);
        return 0;
    }), 0);
    EXPECT_TRUE(LoggedLine(a, "UPDTMSysInitPatchInfo(#): the binary size exceeds flash size limit(total = 968 blocks)"));
    EXPECT_TRUE(LoggedLine(a, "Available flash units = 967 blocks, eraseblock = 16384 bytes"));
}

}  // namespace
