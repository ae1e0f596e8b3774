// The patcher's table filled from a RedBoot FIS directory that the tests
// build, on the sandbox's flash: the erase size comes from the hardware
// stand-in's MEMGETINFO, the boot loader is compared with the real cksum.
#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
using logmatch::Blob;

constexpr uint32_t kErase = 0x10000;
// The stand-in's flash geometry: a NOR flash of 8 MiB in blocks of 64 KiB.
const std::map<std::string, std::string> kGeometry = {{"OVRI_HW_MTD", "3:0xc00:0x800000:0x10000:1:0"}};

// The FIS directory of the sandbox's flash, in blocks of kErase: the boot
// loader of 4 blocks at the bottom (2 blocks above the address 0), the
// directory of 1 block at the top.
struct LayoutRow {
    const char *name;
    uint32_t blocks;
    uint32_t datalen;
};
const LayoutRow kLayout[8] = {{"RedBoot", 4, 150000},   {"zImage", 8, 300000},         {"rd.gz", 8, 200000},
                         {"vendor", 1, 100},       {"apps", 6, 0},                {"logo", 2, 70000},
                         {"RedBoot Config", 1, 4096}, {"FIS Directory", 1, 2048}};
constexpr uint32_t kFlashBlocks = 31;
constexpr uint32_t kBottom = 2;

std::vector<FIS_ENTRY> Directory()
{
    std::vector<FIS_ENTRY> entries;
    uint32_t base = kBottom;
    for (const LayoutRow &p : kLayout) {
        entries.push_back(flashtest::Entry(p.name, base * kErase, p.blocks * kErase, p.datalen));
        base += p.blocks;
    }
    return entries;
}

const std::string kLoader = Blob("loader", 150000);

// What the loader's partition holds: the image, then erased flash.
std::string LoaderPartition()
{
    return kLoader + std::string(4 * kErase - kLoader.size(), '\xff');
}

void AddFlash(sandbox::Appliance &a)
{
    for (int i = 0; i < 8; ++i) {
        a.writeFile(flashtest::Partition(i), i == 0 ? LoaderPartition() : "", 0600);
    }
    a.makeDir(flashtest::kPatchDir);
}

int Fill(std::vector<FIS_ENTRY> entries)
{
    flashtest::EnterPatch();
    return UPDTInitPatchInfo(entries.data(), static_cast<int>(entries.size()));
}

// Written rows take the file's size; kept rows the size the flash records.
// Four erase blocks need 4, one byte more 5. A loader that padded is what
// the flash holds is kept.
TEST(RedBootTable, WrittenAndKeptRows)
{
    if (InPreloadedRun()) {
        flashtest::UseFlashTable();
        EXPECT_EQ(Fill(Directory()), 0);
        EXPECT_EQ(gEraseBlockSize, kErase);
        const struct {
            int64_t datalen;
            int32_t balance;
            int32_t fneedupdate;
        } rows[8] = {{150000, 1, 0}, {4 * kErase, 4, 1}, {4 * kErase + 1, 3, 1}, {100, 0, 0},
                     {0, 6, 0},      {70000, 0, 0},      {4096, 0, 0},           {2048, 0, 0}};
        uint32_t base = kBottom;
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(gPatchInfo[i].part);
            EXPECT_EQ(gPatchInfo[i].start, base * kErase);
            EXPECT_EQ(gPatchInfo[i].size, kLayout[i].blocks * kErase);
            EXPECT_EQ(gPatchInfo[i].datalen, rows[i].datalen);
            EXPECT_EQ(gPatchInfo[i].balance, rows[i].balance);
            EXPECT_EQ(gPatchInfo[i].resize, 0);
            EXPECT_EQ(gPatchInfo[i].fneedupdate, rows[i].fneedupdate);
            base += kLayout[i].blocks;
        }
        return;
    }
    sandbox::Appliance a(sandbox::Bare());
    AddFlash(a);
    a.writeFile("/patch/RedBoot.msys", kLoader);
    a.writeFile("/patch/zImage", Blob("zImage", 4 * kErase));
    a.writeFile("/patch/rd.gz", Blob("rd.gz", 4 * kErase + 1));
    a.makeDir("/tmp/imgbuff.tmp");  // planted at a fixed name: the scratch file never goes there
    flashtest::RunPreloaded(a, kGeometry);
    EXPECT_TRUE(LoggedLine(a, "flashsize = 0x001F0000, eraseblock = 0x00010000"));
    EXPECT_TRUE(LoggedLine(a, "PATCHINFO: part[zImage] file[zImage] start = [0x00060000] size[0x524288] "
                          "datalen=[0x00040000] nblock[4] balance[4] fneedupdate[1]"));
    EXPECT_TRUE(LoggedLine(a, "PATCHINFO: part[rd.gz] file[rd.gz] start = [0x000E0000] size[0x524288] "
                          "datalen=[0x00040001] nblock[5] balance[3] fneedupdate[1]"));
    EXPECT_TRUE(LoggedLine(a, "PATCHINFO: part[logo] file[logo.img] start = [0x001D0000] size[0x131072] "
                          "datalen=[0x00011170] nblock[0] balance[0] fneedupdate[0]"));
    EXPECT_TRUE(LoggedLine(a, "UPDTInitPatchInfo(#): file [logo.img] not included in the patch package "));
    EXPECT_TRUE(LoggedLine(a, "Skipping RedBoot.msys due to the checksum matches"));
}

struct LoaderCase {
    const char *name;
    std::string file;       // the row's file name
    std::string image;      // its content
    std::string device;     // "/dev/mtd0", "" for none
    bool fullTmp;           // "/tmp" has no room for the copy
    int32_t fneedupdate;
    std::string message;    // logged
    std::string notLogged;
    bool readOnlyTmp = false;  // the full "/tmp" made read-only as well: no file can be made there
};

using testcase::PrintTo;

class RedBootLoader : public ::testing::TestWithParam<LoaderCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, RedBootLoader,
    ::testing::Values(
        LoaderCase{"PaddedMatchIsKept", "RedBoot.msys", kLoader, LoaderPartition(), false, 0,
                   "Skipping RedBoot.msys due to the checksum matches", ""},
        LoaderCase{"ChangedIsWritten", "RedBoot.msys", Blob("new loader", 150000), LoaderPartition(), false, 1,
                   "", "Skipping RedBoot.msys due to the checksum matches"},
        LoaderCase{"CopyOntoAFullTmpIsWritten", "RedBoot.msys", kLoader, LoaderPartition(), true, 1,
                   "updater_util:# fail to copy Image (RedBoot.msys) to a temp file. WEXITSTATUS()=1",
                   "Skipping RedBoot.msys due to the checksum matches"},
        // No temporary file is a copy that failed too.
        LoaderCase{"NoTempFileIsWritten", "RedBoot.msys", kLoader, LoaderPartition(), true, 1,
                   "updater_util:# fail to copy Image (RedBoot.msys) to a temp file: cannot create one in /tmp, "
                   "err=Read-only file system",
                   "Skipping RedBoot.msys, no checksum comparison was made", true},
        // Without the device's checksum nothing is compared: kept, and said so.
        LoaderCase{"DeviceUnreadableIsKeptUncompared", "RedBoot.msys", kLoader, "", false, 0,
                   "Skipping RedBoot.msys, no checksum comparison was made",
                   "Skipping RedBoot.msys due to the checksum matches"},
        // Only the exact name is the loader's image: no comparison, written.
        LoaderCase{"OtherLetterCaseIsNoLoader", "redboot.MSYS", kLoader, "", false, 1, "",
                   "Skipping redboot.MSYS, no checksum comparison was made"}),
    testcase::ByRowName());

TEST_P(RedBootLoader, ComparedPaddedWithTheDevice)
{
    const LoaderCase &c = GetParam();
    if (InPreloadedRun()) {
        static std::string file;
        file = c.file;
        gPatchInfo[0] = {"RedBoot", file.c_str(), 0, 0, 0, 0, 0, 0, 0};
        gPatchInfoCount = 1;
        if (c.readOnlyTmp) {
            ASSERT_EQ(mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << strerror(errno);
        }
        EXPECT_EQ(Fill(Directory()), 0);
        EXPECT_EQ(gPatchInfo[0].fneedupdate, c.fneedupdate);
        EXPECT_EQ(gPatchInfo[0].datalen, c.fneedupdate ? static_cast<int64_t>(c.image.size()) : 150000);
        return;
    }
    sandbox::Appliance a(sandbox::Bare());
    AddFlash(a);
    if (c.device.empty()) {
        a.remove("/dev/mtd0");
    } else {
        a.writeFile("/dev/mtd0", c.device, 0600);
    }
    a.writeFile("/patch/" + c.file, c.image);
    if (c.fullTmp) {
        a.mountTmpfs("/tmp", 64 << 10);
    }
    flashtest::RunPreloaded(a, kGeometry);
    if (!c.message.empty()) {
        EXPECT_TRUE(LoggedLine(a, c.message)) << c.message;
    }
    if (!c.notLogged.empty()) {
        EXPECT_FALSE(LoggedLine(a, c.notLogged)) << c.notLogged;
    }
    EXPECT_EQ(a.call([] {
        // Nothing of the comparison stays in "/tmp".
        return access("/tmp", F_OK) == 0 && system("/bin/ls /tmp | /bin/grep -q imgbuff") != 0 ? 0 : 1;
    }), 0);
}

// Only partitions that are written count toward the flash; exactly the
// flash's blocks fit, one block more does not.
struct LimitCase {
    const char *name;
    int64_t bytes;
    int result;
};

class RedBootLimit : public ::testing::TestWithParam<LimitCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, RedBootLimit,
                         ::testing::Values(LimitCase{"ExactlyTheFlash", int64_t{kFlashBlocks} * kErase, 0},
                                           LimitCase{"OneBlockMore", int64_t{kFlashBlocks} * kErase + 1, -1}),
                         testcase::ByRowName());

TEST_P(RedBootLimit, ImagesMustFitTheFlash)
{
    const LimitCase &c = GetParam();
    if (InPreloadedRun()) {
        flashtest::UseFlashTable();
        EXPECT_EQ(Fill(Directory()), c.result);
        return;
    }
    sandbox::Appliance a(sandbox::Bare());
    AddFlash(a);
    a.writeFile("/patch/apps.img", std::string(static_cast<size_t>(c.bytes), 'a'));
    flashtest::RunPreloaded(a, kGeometry);
    EXPECT_EQ(LoggedLine(a, "UPDTInitPatchInfo(#): the binary size exceeds flash size limit(total = 32)"), c.result == -1);
}

// The extent comes from the directory's own entry and the loader's; a row
// the directory lacks stops the fill with the rows before it filled.
TEST(RedBootTable, RefusalsAndTheFlashExtent)
{
    if (InPreloadedRun()) {
        flashtest::UseFlashTable();
        std::vector<FIS_ENTRY> entries = Directory();
        const std::string phase = flashtest::Phase();
        if (phase == "no-erase-size") {
            EXPECT_EQ(Fill(entries), -1);
            return;
        }
        EXPECT_EQ(UPDTInitPatchInfo(nullptr, 8), -1);
        EXPECT_EQ(UPDTInitPatchInfo(entries.data(), 0), -1);
        std::vector<FIS_ENTRY> noDirectory(entries.begin(), entries.end() - 1);
        EXPECT_EQ(Fill(noDirectory), -1);
        // Without the loader's entry the flash begins at 0.
        std::vector<FIS_ENTRY> noLoader(entries.begin() + 1, entries.end());
        gPatchInfoCount = 0;
        EXPECT_EQ(Fill(noLoader), 0);
        flashtest::UseFlashTable();
        entries[2] = flashtest::Entry("initrd", (kBottom + 12) * kErase, 8 * kErase, 0);
        EXPECT_EQ(Fill(entries), -1);
        EXPECT_EQ(gPatchInfo[1].size, 8 * kErase);
        EXPECT_EQ(gPatchInfo[2].size, 0u);
        gPartDeviceTable[7].part = "elsewhere";
        EXPECT_EQ(Fill(entries), -1);
        return;
    }
    sandbox::Appliance a(sandbox::Bare());
    AddFlash(a);
    flashtest::RunPreloaded(a, kGeometry);
    for (const char *m : {"UPDTInitPatchInfo(#): parameter error ",
                          "UPDTInitPatchInfo(#): ulAddrMtd7 = 0, ulAddrMtd0 = 20000, ulSizeMtd7 = 0",
                          "UPDTInitPatchInfo(#): flashsize == 0", "flashsize = 0x00210000, eraseblock = 0x00010000",
                          "UPDTInitPatchInfo(#): get idx of partition 2 [rd.gz] fail",
                          "UPDTInitPatchInfo(#): fail to get device info"}) {
        EXPECT_TRUE(LoggedLine(a, m)) << m;
    }
    flashtest::RunPreloaded(a, {{"OVRI_HW_MTD", "3:0xc00:0x800000:0:1:0"}, {"PHASE", "no-erase-size"}});
    EXPECT_TRUE(LoggedLine(a, "UPDTInitPatchInfo(#): gEraseBlockSize == 0"));
}

}  // namespace
