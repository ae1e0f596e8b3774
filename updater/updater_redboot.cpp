// The patcher's table filled from a RedBoot flash's FIS directory: where
// each partition lies, whether the patch brings it a new image, and whether
// the images that are to be written fit the flash.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mtd/mtd-user.h>

#include "base/base.h"
#include "base/log.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/updater_flash_partitions.h"

using namespace ovri::flash;

namespace {

// Appends bytes 0xFF, the erased flash's content, to the descriptor.
bool Pad(int fd, int64_t cb)
{
    char ff[4096];
    memset(ff, 0xFF, sizeof(ff));
    while (cb > 0) {
        const size_t n = cb < static_cast<int64_t>(sizeof(ff)) ? static_cast<size_t>(cb) : sizeof(ff);
        if (OLIBCProcWrite(fd, ff, n) != static_cast<ssize_t>(n)) {
            return false;
        }
        cb -= static_cast<int64_t>(n);
    }
    return true;
}

// Whether the boot loader's image, padded as the flash holds it, differs
// from what the flash holds. The padded copy is a private file: a fixed
// name in "/tmp" could be planted by anyone. When the comparison cannot be
// made the partition is kept, and the log says so rather than claim a match.
bool LoaderDiffers(const char *szFile, int64_t cbFile)
{
    auto keepUncompared = [szFile] {
        LOGE_TEXT("Skipping %s, no checksum comparison was made", szFile);
        return false;
    };
    char devCrc[16];
    char devSize[16];
    if (UPDTGetCksum(ovri::path::kLoaderDevice, devCrc, devSize) != 0) {
        return keepUncompared();
    }
    char tmp[] = "/tmp/imgbuff.XXXXXX";
    ovri::UniqueFd fd(mkostemp(tmp, O_CLOEXEC));
    // No temporary file is a copy that failed: the loader is written.
    if (!fd) {
        LOGE("fail to copy Image (%s) to a temp file: cannot create one in /tmp, err=%m", szFile);
        return true;
    }
    auto removeTmp = ovri::ScopeExit([&tmp] { unlink(tmp); });
    const char *const cp[] = {OVRI_TOOL_CP, "--", szFile, tmp, nullptr};
    const int status = UPDTToolRun(cp[0], cp);
    if (status != 0) {
        LOGE("fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", szFile, UPDTToolShellCode(status));
        return true;
    }
    // cp wrote into the same file, so its end is the copy's end.
    if (lseek(fd.get(), 0, SEEK_END) < 0) {
        LOGE("fail to open %s", tmp);
        return keepUncompared();
    }
    const int32_t cbDevice = static_cast<int32_t>(strtol(devSize, nullptr, 10));
    // A copy the padding did not complete cannot match, and is written.
    if (cbDevice > cbFile && !Pad(fd.get(), cbDevice - cbFile)) {
        return true;
    }
    fd.reset();
    char tmpCrc[16];
    char tmpSize[16];
    if (UPDTGetCksum(tmp, tmpCrc, tmpSize) != 0) {
        return keepUncompared();
    }
    if (strcmp(tmpCrc, devCrc) != 0) {
        return true;
    }
    LOGE_TEXT("Skipping %s due to the checksum matches", szFile);
    return false;
}

}  // namespace

int UPDTInitPatchInfo(const FIS_ENTRY *rgEntries, int cEntries)
{
    if (rgEntries == nullptr || cEntries <= 0 || gPatchInfoCount > UPDT_PATCH_INFO_ROWS) {
        LOGE_IN(__func__, "parameter error ");
        return -1;
    }
    const char *device = SzUPDTGetDeviceByName("FIS Directory");
    struct mtd_info_user info;
    if (device == nullptr || OVRIMTDGetDeviceInfo(device, &info, sizeof(info)) == -1) {
        LOGE_IN(__func__, "fail to get device info");
        return -1;
    }
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        LOGE_IN(__func__, "gEraseBlockSize == 0");
        return -1;
    }

    uint32_t dirBase = 0;
    uint32_t dirSize = 0;
    uint32_t loaderBase = 0;
    for (int i = 0; i < cEntries; ++i) {
        if (FisNameIs(rgEntries[i], "FIS Directory")) {
            dirBase = rgEntries[i].flash_base;
            dirSize = rgEntries[i].size;
        } else if (FisNameIs(rgEntries[i], "RedBoot")) {
            loaderBase = rgEntries[i].flash_base;
        }
    }
    if (dirSize == 0 || dirBase <= loaderBase) {
        LOGE_IN(__func__, "ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", static_cast<unsigned long>(dirBase),
                static_cast<unsigned long>(loaderBase), static_cast<unsigned long>(dirSize));
        LOGE_IN(__func__, "flashsize == 0");
        return -1;
    }
    const uint32_t flashSize = dirBase + dirSize - loaderBase;
    if (flashSize == 0) {
        LOGE_IN(__func__, "flashsize == 0");
        return -1;
    }
    LOGE_TEXT("flashsize = 0x%08X, eraseblock = 0x%08X", flashSize, gEraseBlockSize);

    int32_t total = 0;
    for (int k = 0; k < gPatchInfoCount; ++k) {
        PATCH_INFO &row = gPatchInfo[k];
        const int idx = GetIdxByName(row.part, rgEntries, cEntries);
        if (idx < 0) {
            LOGE_IN(__func__, "get idx of partition %d [%s] fail", k, row.part ? row.part : "(null)");
            return -1;
        }
        const FIS_ENTRY &entry = rgEntries[idx];
        int64_t cbFile = 0;
        bool write = false;
        if (!FileSize(row.file, &cbFile)) {
            LOGE_IN(__func__, "file [%s] not included in the patch package ", row.file ? row.file : "(null)");
        } else {
            write = strcmp(row.file, UPDT_LOADER_FILE) != 0 || LoaderDiffers(row.file, cbFile);
        }
        const int32_t blocks = BlocksFor(write ? cbFile : entry.data_length);
        row.start = entry.flash_base;
        row.size = entry.size;
        row.datalen = write ? cbFile : entry.data_length;
        row.balance = static_cast<int32_t>(entry.size / gEraseBlockSize) - blocks;
        row.resize = 0;
        row.fneedupdate = write ? 1 : 0;
        const int32_t needed = write ? blocks : 0;
        total += needed;
        LOGE_TEXT(
            "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] balance[%d] "
            "fneedupdate[%d]",
            row.part, row.file ? row.file : "(null)", row.start, static_cast<int>(row.size),
            static_cast<unsigned long>(row.datalen), needed, row.balance, row.fneedupdate);
    }
    if (static_cast<uint32_t>(total) > flashSize / gEraseBlockSize) {
        LOGE_IN(__func__, "the binary size exceeds flash size limit(total = %d)", total);
        return -1;
    }
    return 0;
}
