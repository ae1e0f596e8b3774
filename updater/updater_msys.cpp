// The patcher's MSys flash back end: the driver's partition table read into
// FIS entries, the table filled from them, the flash re-partitioned and
// written, and rolled back to the backup copies.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/log.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "updater/updater_flash_partitions.h"

using namespace ovri::flash;

namespace {

constexpr int kPartitions = 8;
constexpr uint32_t kUnits = 967;
constexpr uint32_t kUnitSize = 16384;

// The driver's requests ('M', numbers 24 to 26).
constexpr unsigned long kFormat = 0x40044D18;    // the unit count, by value
constexpr unsigned long kSetTable = 0x40084D19;  // 8 block counts
constexpr unsigned long kGetTable = 0x80084D1A;  // 8 {size, data length} pairs

struct PartPair {
    uint32_t size;
    uint32_t datalen;
};

// The table's rows must have entries beside them, and the table holds no
// more rows than the flash has partitions.
bool RowsFit(int cEntries)
{
    return gPatchInfoCount <= cEntries && gPatchInfoCount <= UPDT_PATCH_INFO_ROWS;
}

// The flash is formatted and laid out anew; *pfFormatted turns 1 as soon as
// the format has erased it, so that a failure of the layout that follows
// still leads the roll-back to lay the old one out again.
int FormatFlash(const uint32_t *rgBlocks, int cBlocks, int *pfFormatted)
{
    if (rgBlocks == nullptr || cBlocks != kPartitions) {
        LOGE_IN("UPDTMSysFormat", "parameter error");
        return -1;
    }
    ovri::UniqueFd fd(open(ovri::path::kLoaderDevice, O_RDWR | O_CLOEXEC));
    if (!fd) {
        LOGE_IN("UPDTMSysFormat", "failed to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    if (ioctl(fd.get(), kFormat, static_cast<unsigned long>(kUnits)) == -1) {
        LOGE_IN("UPDTMSysFormat", "failed to format, errno = %d", errno);
        return -1;
    }
    *pfFormatted = 1;
    uint32_t blocks[kPartitions];
    memcpy(blocks, rgBlocks, sizeof(blocks));
    if (ioctl(fd.get(), kSetTable, blocks) == -1) {
        LOGE_IN("UPDTMSysFormat", "failed to partition, errno = %d", errno);
        return -1;
    }
    return 0;
}

// Writes partition i from its source (only cBlocks blocks of it when that
// is 0 or more) and reports it.
int WritePartition(int i, const char *szSource, const char *szCmd, const char *szFunc, int32_t cBlocks = -1)
{
    char device[256];
    if (!ovri::flash::Format(device, szFunc, "/dev/mtd%d", i) || Dd(szSource, device, szCmd, cBlocks) != 0) {
        return -1;
    }
    UPDTProgressSet(UPDT_STATE_FLASH, 65 + 5 * i);
    LOGE_TEXT("%s: Finish updating [%s]", szFunc, gPatchInfo[i].part);
    return 0;
}

// The backup copy of entry i.
bool BackupPath(char (&buf)[256], const FIS_ENTRY &entry, const char *szFunc)
{
    return ovri::flash::Format(buf, szFunc, "%s/%s/mtd_%s", gPatchDir, UPDT_FLASH_BACKUP_DIR, FisName(entry).sz);
}

// Block counts of the eight partition sizes, rounded up to whole blocks.
template <typename SizeOf>
bool Blocks(SizeOf sizeOf, uint32_t (&blocks)[kPartitions], const char *szFunc)
{
    if (gEraseBlockSize == 0) {
        LOGE_IN(szFunc, "gEraseBlockSize == 0");
        return false;
    }
    for (int i = 0; i < kPartitions; ++i) {
        blocks[i] = (sizeOf(i) + gEraseBlockSize - 1) / gEraseBlockSize;
    }
    return true;
}

}  // namespace

int UPDTMSysGetPartitionInfo(FIS_ENTRY *rgEntries)
{
    // A name the FIS field cannot hold whole is refused: cut, it would name
    // another partition's backup; written whole, it would run past the field.
    for (int i = 0; i < kPartitions; ++i) {
        if (rgEntries == nullptr || gPatchInfo[i].part == nullptr || strlen(gPatchInfo[i].part) > UPDT_FIS_NAME_MAX) {
            LOGE_IN(__func__, "parameter error");
            return -1;
        }
    }
    ovri::UniqueFd fd(open(ovri::path::kLoaderDevice, O_RDWR | O_CLOEXEC));
    if (!fd) {
        LOGE_IN(__func__, "fail to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    PartPair pairs[kPartitions];
    memset(pairs, 0, sizeof(pairs));
    if (ioctl(fd.get(), kGetTable, pairs) == -1) {
        LOGE_IN(__func__, "fail to get partition information, errno = %d", errno);
        return -1;
    }
    uint32_t base = 0;
    for (int i = 0; i < kPartitions; ++i) {
        FIS_ENTRY &entry = rgEntries[i];
        memset(entry.name, 0, sizeof(entry.name));
        memcpy(entry.name, gPatchInfo[i].part, strlen(gPatchInfo[i].part));
        entry.flash_base = base;
        entry.size = pairs[i].size;
        entry.data_length = pairs[i].datalen;
        base += pairs[i].size;
    }
    return kPartitions;
}

int UPDTMSysInitPatchInfo(const FIS_ENTRY *rgEntries, int cEntries)
{
    if (rgEntries == nullptr || cEntries <= 0 || !RowsFit(cEntries)) {
        LOGE_IN(__func__, "parameter error ");
        return -1;
    }
    gEraseBlockSize = kUnitSize;
    LOGE_TEXT("Available flash units = %d blocks, eraseblock = %d bytes", static_cast<int>(kUnits),
              static_cast<int>(kUnitSize));
    int32_t total = 0;
    for (int k = 0; k < gPatchInfoCount; ++k) {
        PATCH_INFO &row = gPatchInfo[k];
        const FIS_ENTRY &entry = rgEntries[k];
        int64_t cbFile = 0;
        const bool write = FileSize(row.file, &cbFile);
        if (!write) {
            LOGE_IN(__func__, "file [%s] not included in the patch package ", row.file ? row.file : "(null)");
        }
        row.size = entry.size;
        row.datalen = write ? cbFile : entry.data_length;
        const int32_t blocks = BlocksFor(row.datalen);
        row.balance = static_cast<int32_t>(entry.size / kUnitSize) - blocks;
        row.start = entry.flash_base;
        row.resize = 0;
        row.fneedupdate = write ? 1 : 0;
        total += blocks;
        LOGE_TEXT(
            "PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
            "balance[%d] fneedupdate[%d]",
            row.part ? row.part : "(null)", row.file ? row.file : "(null)", row.start, static_cast<int>(row.size),
            static_cast<unsigned long>(row.datalen), blocks, row.balance, row.fneedupdate);
    }
    if (total > static_cast<int32_t>(kUnits)) {
        LOGE_IN(__func__, "the binary size exceeds flash size limit(total = %d blocks)", total);
        return -1;
    }
    return 0;
}

int UPDTMSysFormat(const uint32_t *rgBlocks, int cBlocks)
{
    int formatted = 0;
    return FormatFlash(rgBlocks, cBlocks, &formatted);
}

int UPDTMSysDoPatch(const FIS_ENTRY *rgEntries, int cEntries, int *pfRepartitioned)
{
    if (rgEntries == nullptr || cEntries <= 0 || pfRepartitioned == nullptr || !RowsFit(cEntries)) {
        LOGE_IN(__func__, "parameter error ");
        return -1;
    }
    if (gPatchInfoCount <= 0) {
        return 0;
    }
    bool repartition = false;
    for (int i = 0; i < gPatchInfoCount; ++i) {
        repartition = repartition || gPatchInfo[i].balance < 0;
    }
    if (repartition) {
        LOGE_IN(__func__, "NEED RE-PARTITION!!");
        // The new layout names all eight partitions; a shorter table would
        // leave the driver's counts past its end unknown.
        if (gPatchInfoCount != kPartitions || cEntries < kPartitions) {
            LOGE_IN(__func__, "parameter error ");
            return -1;
        }
        if (gGroupUpdate == 1) {
            for (int i = 0; i < gPatchInfoCount; ++i) {
                int64_t cb;
                if (!FileSize(gPatchInfo[i].file, &cb)) {
                    LOGE_IN(__func__, "failed to update. [%s] does not exist",
                            gPatchInfo[i].file ? gPatchInfo[i].file : "(null)");
                    return -1;
                }
            }
        }
        uint32_t blocks[kPartitions];
        if (ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchInfoCount) != 0 ||
            !Blocks([](int i) { return gPatchInfo[i].size; }, blocks, __func__) ||
            FormatFlash(blocks, kPartitions, pfRepartitioned) != 0) {
            LOGE_IN(__func__, "fail to resize");
            return -1;
        }
        *pfRepartitioned = 1;
    }
    for (int i = 0; i < gPatchInfoCount; ++i) {
        const PATCH_INFO &row = gPatchInfo[i];
        if (*pfRepartitioned == 0 && row.fneedupdate == 0) {
            LOGE_TEXT("%s: skip updating [%s]", __func__, row.part);
            continue;
        }
        // A row that names no file is one whose file the patch lacks: once
        // the flash is re-partitioned, its backup copy is all it has.
        char source[256];
        int64_t cb;
        if (row.file != nullptr && !ovri::flash::Format(source, __func__, "%s/%s", gPatchDir, row.file)) {
            return -1;
        }
        char cmd[256];
        if (row.file != nullptr && FileSize(source, &cb)) {
            if (!ovri::flash::Format(cmd, __func__, OVRI_TOOL_DD " if=\"%s\" of=\"/dev/mtd%d\" bs=16384", source,
                                      i)) {
                return -1;
            }
            LOGE_TEXT("szCmd=[%s]", cmd);
            if (WritePartition(i, source, cmd, __func__) != 0) {
                return -1;
            }
            continue;
        }
        // The backup holds the whole old partition, which is larger than a
        // donor's new one; a device refuses a write past its end. Only the
        // data the partition held goes back, and never more than its size.
        const int32_t blocks = BlocksFor(row.datalen < static_cast<int64_t>(row.size) ? row.datalen : row.size);
        if (!BackupPath(source, rgEntries[i], __func__) ||
            !ovri::flash::Format(cmd, __func__, OVRI_TOOL_DD " if=\"%s\" of=\"/dev/mtd%d\" bs=16384 count=%d",
                                  source, i, blocks)) {
            return -1;
        }
        LOGE_TEXT("szCmd=[%s]", cmd);
        if (WritePartition(i, source, cmd, __func__, blocks) != 0) {
            return -1;
        }
    }
    return 0;
}

int UPDTMSysRollBack(const FIS_ENTRY *rgEntries, int cEntries, int fRestore)
{
    if (rgEntries == nullptr || cEntries <= 0 || !RowsFit(cEntries) || (fRestore == 1 && cEntries < kPartitions)) {
        LOGE_IN(__func__, "parameter error ");
        return -1;
    }
    if (fRestore == 1) {
        uint32_t blocks[kPartitions];
        if (!Blocks([rgEntries](int i) { return rgEntries[i].size; }, blocks, __func__) || UPDTMSysFormat(blocks, kPartitions) != 0) {
            LOGE_IN(__func__, "fail to resize");
            return -1;
        }
    }
    for (int i = 0; i < gPatchInfoCount; ++i) {
        char source[256];
        char cmd[256];
        if (!BackupPath(source, rgEntries[i], __func__) ||
            !ovri::flash::Format(cmd, __func__, OVRI_TOOL_DD " if=\"%s\" of=\"/dev/mtd%d\" bs=16384", source, i)) {
            return -1;
        }
        LOGE_IN(__func__, "command=[%s]", cmd);
        if (WritePartition(i, source, cmd, __func__) != 0) {
            return -1;
        }
    }
    return 0;
}
