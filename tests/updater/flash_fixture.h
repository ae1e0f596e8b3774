// What the flash-partition patcher's tests share: the sandbox's flash of
// eight partitions, the hardware stand-in preloaded into this very test
// program run again inside the appliance (the product's own open, ioctl and
// tools run unchanged there), the stand-in's records, and the patcher's
// messages with their source lines matched as digits.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/rerun_inside.h"
#include "tests/support/log_match.h"
#include "updater/updater_flash_partitions.h"

namespace flashtest {

constexpr const char *kStandin = OVRI_HW_STANDIN;
// Inside the appliance: what the stand-in was sent, and the flash model's table.
constexpr const char *kRecords = "/var/log/hw-standin.log";
constexpr const char *kTable = "/var/lib/flash.table";
constexpr const char *kPatchDir = "/patch";
constexpr uint32_t kUnit = 16384;

// Set in the copy of this program that runs inside the appliance with the
// stand-in preloaded; the test plays its part in there.
inline bool InPreloadedRun()
{
    return getenv("OVRI_FLASH_TEST_RUN") != nullptr;
}

inline std::string Phase()
{
    const char *p = getenv("PHASE");
    return p ? p : "";
}

// Runs the current test again inside the appliance with the stand-in and the
// flash model, and expects its part to pass there.
inline void RunPreloaded(sandbox::Appliance &a, std::map<std::string, std::string> env = {})
{
    ASSERT_EQ(access(kStandin, R_OK), 0) << kStandin << ": build the target ovri_hw_standin";
    env["LD_PRELOAD"] = sandbox::kHwStandinLib;
    env["OVRI_HW_LOG"] = kRecords;
    env["OVRI_HW_FLASH"] = kTable;
    env["OVRI_FLASH_TEST_RUN"] = "1";
    sandbox::rerunCurrentTestInside(a, std::move(env), 120);
}

// The stand-in's records: "<path> <request> <bytes sent>" per request.
inline std::vector<std::string> Records(sandbox::Appliance &a)
{
    return a.exists(kRecords) ? logmatch::Lines(a.readFile(kRecords)) : std::vector<std::string>{};
}

// The record of a set-partition-table request with these block counts.
inline std::string SetTableRecord(const std::array<uint32_t, 8> &blocks)
{
    std::string line = "/dev/mtd0 40084d19 ";
    for (uint32_t b : blocks) {
        char hex[9];
        snprintf(hex, sizeof(hex), "%02x%02x%02x%02x", b & 0xff, (b >> 8) & 0xff, (b >> 16) & 0xff, b >> 24);
        line += hex;
    }
    return line;
}
inline const std::string kFormatRecord = "/dev/mtd0 40044d18 c7030000";

struct Flash {
    std::array<uint32_t, 8> blocks;       // partition sizes in units of 16384 bytes
    std::array<std::string, 8> content;   // what each partition holds
};

inline std::string Partition(int i)
{
    return "/dev/mtd" + std::to_string(i);
}

inline std::string TableText(const std::array<uint32_t, 8> &blocks)
{
    std::string text;
    for (int i = 0; i < 8; ++i) {
        text += std::to_string(blocks[i]) + (i < 7 ? " " : "\n");
    }
    return text;
}

// The flash as the appliance's "/dev/mtd0" to "/dev/mtd7" and the model's table.
inline void AddFlash(sandbox::Appliance &a, const Flash &flash)
{
    for (int i = 0; i < 8; ++i) {
        a.writeFile(Partition(i), flash.content[i], 0600);
    }
    a.writeFile(kTable, TableText(flash.blocks));
}

// Every partition and the layout as they were.
inline void ExpectFlash(sandbox::Appliance &a, const Flash &flash)
{
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(a.readFile(Partition(i)) == flash.content[i]) << Partition(i);
    }
    EXPECT_EQ(a.readFile(kTable), TableText(flash.blocks));
}

// The progress file's record, "P:75" for "P:75:      ".
inline std::string Progress(sandbox::Appliance &a)
{
    std::string text = a.readFile("/tmp/update.progress");
    const size_t end = text.find(':', 2);
    return end == std::string::npos ? text : text.substr(0, end);
}

// The eight-partition table of the appliance's flash, in gPatchInfo.
inline void UseFlashTable()
{
    memcpy(gPatchInfo, gFlashPatchInfoTemplate, sizeof(gPatchInfo));
    gPatchInfoCount = UPDT_PATCH_INFO_ROWS;
}

// Enters the patch folder as the upgrade run does.
inline void EnterPatch()
{
    snprintf(gPatchDir, sizeof(gPatchDir), "%s", kPatchDir);
    ASSERT_EQ(chdir(kPatchDir), 0);
}

inline std::string FisNameOf(const FIS_ENTRY &e)
{
    return std::string(e.name, strnlen(e.name, sizeof(e.name)));
}

inline FIS_ENTRY Entry(const char *name, uint32_t base, uint32_t size, uint32_t datalen)
{
    FIS_ENTRY e;
    memset(&e, 0, sizeof(e));
    memcpy(e.name, name, strnlen(name, sizeof(e.name)));
    e.flash_base = base;
    e.size = size;
    e.data_length = datalen;
    return e;
}

}  // namespace flashtest
