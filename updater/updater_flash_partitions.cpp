// The flash partitions' shared pieces: block copy and compare with
// progress, the checksum reader, the name look-ups, the backup of the flash
// and the re-layout of partition sizes.
#include "updater/updater_flash_partitions.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/base.h"
#include "base/log.h"
#include "base/proc_owner.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/updater_file_copy.h"

uint32_t gEraseBlockSize;
int64_t gCopiedBytes;
int64_t gCopyTotalBytes;

// The appliance's flash: eight partitions, boot loader at the bottom, the
// FIS directory at the top, each one a numbered flash device. The MSys
// driver shows them as "/dev/mtd0" to "/dev/mtd7" by position, so both
// back ends share the names; they fit a FIS name. "vendor", "RedBoot
// Config" and "FIS Directory" are fixed: the re-layout never moves them.
PART_DEVICE gPartDeviceTable[] = {
    {"RedBoot", ovri::path::kLoaderDevice},
    {"zImage", "/dev/mtd1"},
    {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},
    {"apps", "/dev/mtd4"},
    {"logo", "/dev/mtd5"},
    {"RedBoot Config", "/dev/mtd6"},
    {"FIS Directory", "/dev/mtd7"},
    {nullptr, nullptr},
};

// The patch's image of each partition; the boot loader's is the one the
// RedBoot back end compares with the flash before writing it.
const PATCH_INFO gFlashPatchInfoTemplate[UPDT_PATCH_INFO_ROWS] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 0},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 0},
    {"rd.gz", "rd.gz", 0, 0, 0, 0, 0, 0, 0},
    {"vendor", "vender", 0, 0, 0, 0, 0, 0, 0},
    {"apps", "apps.img", 0, 0, 0, 0, 0, 0, 0},
    {"logo", "logo.img", 0, 0, 0, 0, 0, 0, 0},
    {"RedBoot Config", "redboot.conf", 0, 0, 0, 0, 0, 0, 0},
    {"FIS Directory", "fis.dir", 0, 0, 0, 0, 0, 0, 0},
};

namespace ovri::flash {

FisName::FisName(const FIS_ENTRY &entry)
{
    memcpy(sz, entry.name, sizeof(entry.name));
    sz[sizeof(entry.name)] = '\0';
}

bool FisNameIs(const FIS_ENTRY &entry, const char *szName)
{
    return strcasecmp(FisName(entry).sz, szName) == 0;
}

bool Format(char (&buf)[256], const char *szFunc, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(buf)) {
        LOGE_IN(szFunc, "command does not fit %zu bytes", sizeof(buf));
        return false;
    }
    return true;
}

namespace {

// The tools run from argument vectors, so no name of the patch, the FIS
// directory or the flash table is ever read by a shell; the command text is
// only what the failure line shows.
int RunTool(const char *szCmd, const char *const rgszArgv[])
{
    return UPDTExecuteStatus(szCmd, UPDTToolRun(rgszArgv[0], rgszArgv));
}

}  // namespace

int Dd(const char *szIn, const char *szOut, const char *szCmd, int32_t cBlocks)
{
    const std::string in = std::string("if=") + szIn;
    const std::string out = std::string("of=") + szOut;
    const std::string count = "count=" + std::to_string(cBlocks);
    const char *const argv[] = {OVRI_TOOL_DD, "--", in.c_str(), out.c_str(), "bs=16384",
                                cBlocks >= 0 ? count.c_str() : nullptr, nullptr};
    return RunTool(szCmd, argv);
}

bool FileSize(const char *szPath, int64_t *pcb)
{
    struct stat st;
    if (szPath == nullptr || UPDTPatchLinkRefused(szPath) || stat(szPath, &st) != 0) {
        return false;
    }
    *pcb = st.st_size;
    return true;
}

int32_t BlocksFor(int64_t cb)
{
    return static_cast<int32_t>((cb + gEraseBlockSize - 1) / gEraseBlockSize);
}

}  // namespace ovri::flash

using namespace ovri::flash;

namespace {

using Buffer = std::unique_ptr<char, ovri::FreeDeleter>;

#define COPY_LOG(fmt, ...) LOGE_TEXT("%s:%d(%s) " fmt, OVRI_SRC_NAME, __LINE__, __func__, __VA_ARGS__)

// With no total set the progress has nothing to be a share of; it is
// skipped rather than divided by zero.
void CopyProgress(int64_t cb)
{
    gCopiedBytes += cb;
    if (gCopyTotalBytes == 0) {
        return;
    }
    const uint64_t share = static_cast<uint64_t>(gCopiedBytes) * 40u / static_cast<uint64_t>(gCopyTotalBytes);
    UPDTProgressSet(UPDT_STATE_FLASH, static_cast<int>(60 + share));
}

Buffer Allocate(size_t cb)
{
    return Buffer(static_cast<char *>(malloc(cb)));
}

// Reads until the buffer holds cb bytes or the file ends: a device or a
// pipe may hand over fewer bytes than asked without being at its end.
ssize_t ReadFull(int fd, char *buf, size_t cb)
{
    size_t got = 0;
    while (got < cb) {
        const ssize_t n = read(fd, buf + got, cb - got);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

int UPDTCopyFile(const char *szSource, const char *szDest, int64_t cbExpected, size_t cbBlock)
{
    if (szSource == nullptr || szDest == nullptr || cbExpected == 0 || cbBlock == 0) {
        return -1;
    }
    ovri::UniqueFd in(open(szSource, O_RDONLY | O_CLOEXEC));
    if (!in) {
        COPY_LOG("open [%s] error: (%d) %s.", szSource, errno, strerror(errno));
        return -1;
    }
    // Written from its first byte, never made or cut: the destination is a
    // partition's device or a file standing for one.
    ovri::UniqueFd out(open(szDest, O_WRONLY | O_CLOEXEC));
    if (!out) {
        COPY_LOG("open [%s] error: (%d) %s.", szDest, errno, strerror(errno));
        return -1;
    }
    Buffer buf = Allocate(cbBlock);
    if (!buf) {
        COPY_LOG("malloc [%zd] fail: (%d) %s.", static_cast<ssize_t>(cbBlock), errno, strerror(errno));
        return -1;
    }
    int64_t total = 0;
    for (;;) {
        errno = 0;
        const ssize_t n = read(in.get(), buf.get(), cbBlock);
        if (n == 0 && errno <= 0) {
            break;
        }
        if (n < 0 || errno > 0) {
            COPY_LOG("read file [%s] error: (%d) %s.", szSource, errno, strerror(errno));
            return -1;
        }
        if (write(out.get(), buf.get(), static_cast<size_t>(n)) != n) {
            COPY_LOG("write file [%s] error: (%d) %s.", szDest, errno, strerror(errno));
            return -1;
        }
        total += n;
        CopyProgress(n);
    }
    if (total != cbExpected) {
        COPY_LOG("read file [%s] only %ld bytes, %ld bytes needed: (%d) %s.", szSource, static_cast<long>(total),
                 static_cast<long>(cbExpected), errno, strerror(errno));
    }
    return 0;
}

int UPDTVerifyFile(const char *szFirst, const char *szSecond, int64_t cbExpected, size_t cbBlock)
{
    if (szFirst == nullptr || szSecond == nullptr || cbExpected == 0 || cbBlock == 0) {
        return -1;
    }
    ovri::UniqueFd first(open(szFirst, O_RDONLY | O_CLOEXEC));
    if (!first) {
        COPY_LOG("open [%s] error: (%d) %s.", szFirst, errno, strerror(errno));
        return -1;
    }
    ovri::UniqueFd second(open(szSecond, O_RDONLY | O_CLOEXEC));
    if (!second) {
        COPY_LOG("open [%s] error: (%d) %s.", szSecond, errno, strerror(errno));
        return -1;
    }
    Buffer a = Allocate(cbBlock);
    Buffer b = a ? Allocate(cbBlock) : Buffer();
    if (!b) {
        COPY_LOG("malloc [%zd] fail: (%d) %s.", static_cast<ssize_t>(cbBlock), errno, strerror(errno));
        return -1;
    }
    int64_t total = 0;
    for (;;) {
        errno = 0;
        const ssize_t n = read(first.get(), a.get(), cbBlock);
        if (n == 0 && errno <= 0) {
            break;
        }
        if (n < 0 || errno > 0) {
            COPY_LOG("read file [%s] error: (%d) %s.", szFirst, errno, strerror(errno));
            return -1;
        }
        if (ReadFull(second.get(), b.get(), static_cast<size_t>(n)) != n) {
            COPY_LOG("read file [%s] error: (%d) %s.", szSecond, errno, strerror(errno));
            return -1;
        }
        if (memcmp(a.get(), b.get(), static_cast<size_t>(n)) != 0) {
            COPY_LOG("compare file [%s] vs [%s] error at offset 0x%ld", szFirst, szSecond, static_cast<long>(total));
            return -1;
        }
        total += n;
        CopyProgress(n);
    }
    if (total != cbExpected) {
        COPY_LOG("read file [%s] only %ld bytes, %ld bytes needed: (%d) %s.", szFirst, static_cast<long>(total),
                 static_cast<long>(cbExpected), errno, strerror(errno));
    }
    return 0;
}

int UPDTGetCksum(const char *szPath, char *szCksum, char *szSize)
{
    char cmd[256];
    // The command line is what the log would show; the program gets the path
    // as one argument. A path the line cannot hold is refused whole.
    if (szPath == nullptr ||
        snprintf(cmd, sizeof(cmd), "%s %s", OVRI_TOOL_CKSUM, szPath) >= static_cast<int>(sizeof(cmd))) {
        LOGE_TEXT("Fail to get checksum of %s\n", szPath ? szPath : "(null)");
        return -1;
    }
    ovri::proc::PipeStream pipe(OLIBCProcPopen(OVRI_TOOL_CKSUM, "r", "--", szPath, nullptr));
    if (!pipe) {
        LOGE_TEXT("Fail to get checksum of %s\n", szPath);
        return -1;
    }
    char crc[16];
    char size[16];
    if (fscanf(pipe.get(), "%15s", crc) != 1) {
        LOGE("Fail to get checksum, err=%m");
        return -1;
    }
    if (fscanf(pipe.get(), "%15s", size) != 1) {
        LOGE("Fail to get file size, err=%m");
        return -1;
    }
    memcpy(szCksum, crc, sizeof(crc));
    memcpy(szSize, size, sizeof(size));
    return 0;
}

const char *SzUPDTGetDeviceByName(const char *szPart)
{
    if (szPart == nullptr) {
        LOGE_IN(__func__, "parameter error");
        return nullptr;
    }
    for (const PART_DEVICE *row = gPartDeviceTable; row->part != nullptr; ++row) {
        if (strcasecmp(row->part, szPart) == 0) {
            return row->device;
        }
    }
    LOGE_IN(__func__, "unknown partition name [%s]", szPart);
    return nullptr;
}

int GetIdxByName(const char *szPart, const FIS_ENTRY *rgEntries, int cEntries)
{
    if (szPart == nullptr || rgEntries == nullptr) {
        LOGE_IN(__func__, "parameter error");
        return -1;
    }
    for (int i = 0; i < cEntries; ++i) {
        if (FisNameIs(rgEntries[i], szPart)) {
            return i;
        }
    }
    LOGE_IN(__func__, "unknown partition name [%s]", szPart);
    return -1;
}

int UPDTBackupOldPartition(const FIS_ENTRY *rgEntries, int cEntries)
{
    if (rgEntries == nullptr || cEntries <= 0) {
        LOGE_IN(__func__, "parameter error ");
        return -1;
    }
    char dir[256];
    char cmd[256];
    if (!Format(dir, __func__, "%s/%s", gPatchDir, UPDT_FLASH_BACKUP_DIR) ||
        !Format(cmd, __func__, OVRI_TOOL_RM " -rf %s; " OVRI_TOOL_MKDIR " -p %s", dir, dir)) {
        return -1;
    }
    LOGE_TEXT("szCmd=[%s]", cmd);
    // As on the command line, the folder that mkdir leaves decides: a
    // removal that failed (its complaint is on the updater's error output)
    // still leaves a folder the copies can go to.
    const char *const rm[] = {OVRI_TOOL_RM, "-rf", "--", dir, nullptr};
    const char *const mkdir[] = {OVRI_TOOL_MKDIR, "-p", "--", dir, nullptr};
    UPDTToolRun(rm[0], rm);
    if (RunTool(cmd, mkdir) != 0) {
        return -1;
    }
    for (int i = 0; i < cEntries; ++i) {
        // Only names of the device table get this far, so a name from the
        // flash cannot lead the copy out of the backup folder.
        const FisName name(rgEntries[i]);
        const char *device = SzUPDTGetDeviceByName(name.sz);
        if (device == nullptr) {
            LOGE_IN(__func__, "fail to get device path");
            return -1;
        }
        char copy[256];
        if (!Format(copy, __func__, "%s/mtd_%s", dir, name.sz) ||
            !Format(cmd, __func__, OVRI_TOOL_DD " if=\"%s\" of=\"%s\" bs=16384", device, copy)) {
            return -1;
        }
        LOGE_IN(__func__, "command=[%s]", cmd);
        if (Dd(device, copy, cmd) != 0) {
            return -1;
        }
        UPDTProgressSet(UPDT_STATE_FLASH, 30 + 5 * i);
    }
    return 0;
}

int UPDTIsFixedPartition(const char *szPart)
{
    if (szPart == nullptr) {
        return 0;
    }
    for (const char *fixed : {"vendor", "RedBoot Config", "FIS Directory"}) {
        if (strcasecmp(szPart, fixed) == 0) {
            return 1;
        }
    }
    return 0;
}

int ErrUPDTAdjustPartitionSize(PATCH_INFO *rgRows, int cRows)
{
    if (rgRows == nullptr && cRows > 0) {
        LOGE_IN(__func__, "parameter error");
        return -1;
    }
    // The boot loader's partition is named "RedBoot" in the table; its row
    // is known by its image, the loader's file.
    auto mayGive = [](const PATCH_INFO &row) {
        return !UPDTIsFixedPartition(row.part) &&
               (row.part == nullptr || strcasecmp(row.part, UPDT_LOADER_FILE) != 0) &&
               (row.file == nullptr || strcmp(row.file, UPDT_LOADER_FILE) != 0);
    };
    for (int i = 0; i < cRows; ++i) {
        while (rgRows[i].balance < 0) {
            int donor = -1;
            for (int j = 0; j < cRows; ++j) {
                if (j != i && mayGive(rgRows[j]) && (donor < 0 || rgRows[j].balance > rgRows[donor].balance)) {
                    donor = j;
                }
            }
            if (donor < 0 || rgRows[donor].balance <= 0) {
                LOGE_IN(__func__, "negative balance");
                return -1;
            }
            --rgRows[donor].resize;
            --rgRows[donor].balance;
            ++rgRows[i].balance;
            ++rgRows[i].resize;
        }
    }
    int32_t shift = 0;
    for (int i = 0; i < cRows && rgRows[i].part != nullptr; ++i) {
        PATCH_INFO &row = rgRows[i];
        if (UPDTIsFixedPartition(row.part) || (shift == 0 && row.resize == 0)) {
            continue;
        }
        row.fneedupdate = 1;
        row.start += static_cast<uint32_t>(shift) * gEraseBlockSize;
        row.size += static_cast<uint32_t>(row.resize) * gEraseBlockSize;
        shift += row.resize;
    }
    return 0;
}
