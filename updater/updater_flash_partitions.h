// The flash partitions as the patcher's two back ends (the RedBoot FIS
// directory and the MSys flash driver) share them: their table and rows,
// the lookups by name, the backup and the block copy and compare. The
// updater's PATCH_INFO rows get where each partition lies on the flash, how
// large it is and how many erase blocks it has to spare. It records nothing in the
// error record; every message goes to the system log at error priority.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "updater/updater_run_state.h"

// One entry of RedBoot's FIS directory: 256 bytes, 32-bit little-endian
// fields. Only the name, the flash base, the size and the data length are
// read; the name fills its 16 bytes without a terminator when it is 16
// characters long.
typedef struct _FIS_ENTRY {
    char name[16];
    uint32_t flash_base;
    uint32_t mem_base;
    uint32_t size;
    uint32_t entry_point;
    uint32_t data_length;
    uint8_t padding[212];
    uint32_t desc_cksum;
    uint32_t file_cksum;
} FIS_ENTRY;
static_assert(sizeof(FIS_ENTRY) == 256, "a FIS directory entry is 256 bytes");

// A name that fits a FIS entry's name with its terminator.
#define UPDT_FIS_NAME_MAX 15

// Where a flash partition's data lives: its name, the device node.
typedef struct _PART_DEVICE {
    const char *part;
    const char *device;
} PART_DEVICE;

// The flash's erase-block size in bytes; 0 until a back end filled the table.
extern uint32_t gEraseBlockSize;
// Partition name to device node, ended by a row without a name.
extern PART_DEVICE gPartDeviceTable[];
// The rows of the appliance's eight-partition flash, in the flash's order.
extern const PATCH_INFO gFlashPatchInfoTemplate[UPDT_PATCH_INFO_ROWS];
// Bytes the block copy and compare have passed, and the total at which their
// progress reaches 100; the caller sets the total (0: no progress written).
extern int64_t gCopiedBytes;
extern int64_t gCopyTotalBytes;

// The boot loader's image in a patch; its row never gives blocks away.
#define UPDT_LOADER_FILE "RedBoot.msys"

// The backup folder of the flash in the patch directory.
#define UPDT_FLASH_BACKUP_DIR "e@mdya"

// Copies the source onto the existing destination (never created or
// truncated) in blocks: 0, or -1. A length other than the expected one is
// logged, not refused.
int UPDTCopyFile(const char *szSource, const char *szDest, int64_t cbExpected, size_t cbBlock);
// 0 when the first file's content equals the start of the second, else -1.
int UPDTVerifyFile(const char *szFirst, const char *szSecond, int64_t cbExpected, size_t cbBlock);
// The CRC and the size words of "/usr/bin/cksum", 16 bytes each: 0, or -1.
int UPDTGetCksum(const char *szPath, char *szCksum, char *szSize);
// The device node of a partition, or NULL.
const char *SzUPDTGetDeviceByName(const char *szPart);
// The index of the first entry of that name, or -1.
int GetIdxByName(const char *szPart, const FIS_ENTRY *rgEntries, int cEntries);
// Copies every partition into "<gPatchDir>/e@mdya/mtd_<name>": 0, or -1.
int UPDTBackupOldPartition(const FIS_ENTRY *rgEntries, int cEntries);
// 1 for a partition the re-layout must neither move, resize nor take from.
int UPDTIsFixedPartition(const char *szPart);
// Moves spare erase blocks to rows whose data does not fit: 0, or -1.
int ErrUPDTAdjustPartitionSize(PATCH_INFO *rgRows, int cRows);

// RedBoot: fills gPatchInfo from the FIS directory's entries.
int UPDTInitPatchInfo(const FIS_ENTRY *rgEntries, int cEntries);

// MSys flash: layout, table fill, format, writing and roll-back.
int UPDTMSysGetPartitionInfo(FIS_ENTRY *rgEntries);
int UPDTMSysInitPatchInfo(const FIS_ENTRY *rgEntries, int cEntries);
int UPDTMSysFormat(const uint32_t *rgBlocks, int cBlocks);
int UPDTMSysDoPatch(const FIS_ENTRY *rgEntries, int cEntries, int *pfRepartitioned);
int UPDTMSysRollBack(const FIS_ENTRY *rgEntries, int cEntries, int fRestore);

// Shared by the back ends, not part of the patcher's interface.
namespace ovri::flash {
// A FIS entry's name as a string: at most 16 bytes, terminated or not.
struct FisName {
    char sz[sizeof(FIS_ENTRY::name) + 1];
    explicit FisName(const FIS_ENTRY &entry);
};
// Whether the entry bears the name, without regard to case.
bool FisNameIs(const FIS_ENTRY &entry, const char *szName);
// Formats one command text or path into a 256-byte buffer; false (logged
// for the function named) when it would not fit: a cut path names another
// file.
bool Format(char (&buf)[256], const char *szFunc, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Runs "/bin/dd -- if=<in> of=<out> bs=16384", with "count=<blocks>" when
// cBlocks is 0 or more, the command text given only for the failure line of
// UPDTExecute: 0, or -1.
int Dd(const char *szIn, const char *szOut, const char *szCmd, int32_t cBlocks = -1);
// Whether the patch carries the file at the path; its size in *pcb. A
// link is no file of the patch (UPDTPatchLinkRefused).
bool FileSize(const char *szPath, int64_t *pcb);
// Blocks of gEraseBlockSize that the bytes take, rounded up.
int32_t BlocksFor(int64_t cb);
}  // namespace ovri::flash
