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
#include "tests/updater/flash_fixture.h"
#include "updater/updater_patcher.h"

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
};

void PrintTo(const Scenario &s, std::ostream *os)
{
    *os << s.name;
}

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
                      Scenario{"NoDonorTouchesNothing", 40 * 16384, "", false, -1, 0, kOld, "P:65"}),
    [](const auto &info) { return std::string(info.param.name); });

void UpdateInside(const Scenario &s)
{
    flashtest::UseFlashTable();
    flashtest::EnterPatch();
    FIS_ENTRY entries[8];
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
    EXPECT_EQ(UPDTMSysDoPatch(entries, 8, &repartitioned), s.result);
    EXPECT_EQ(repartitioned, s.repartitioned);
}

void RollBackInside(int restore)
{
    flashtest::UseFlashTable();
    flashtest::EnterPatch();
    rename("/patch/vendor.away", "/patch/e@mdya/mtd_vendor");
    FIS_ENTRY entries[8];
    FILE *fp = fopen(kSavedEntries, "re");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fread(entries, sizeof(entries), 1, fp), 1u);
    fclose(fp);
    gEraseBlockSize = flashtest::kUnit;
    EXPECT_EQ(UPDTMSysRollBack(entries, 8, restore), 0);
}

TEST_P(MSysUpdate, UpdateThenRollBack)
{
    const Scenario &s = GetParam();
    if (InPreloadedRun()) {
        if (Phase() == "update") {
            UpdateInside(s);
        } else {
            RollBackInside(s.repartitioned);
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

    flashtest::RunPreloaded(a, {{"PHASE", "rollback"}});
    flashtest::ExpectFlash(a, old);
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
