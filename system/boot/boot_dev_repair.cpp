// Logs under the boot lock's unit, "boot/boot_lock": the build names it so
// (the list of units beside the system library in the top CMakeLists.txt).

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/log.h"
#include "base/proc.h"
#include "base/proc_owner.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/boot.h"

namespace {

// The ext2 superblock: 1024 bytes at byte 1024 of the device, its magic
// number and its state word little-endian within it.
constexpr off_t kSuperblockAt = 1024;
constexpr size_t kSuperblockBytes = 1024;
constexpr size_t kMagicAt = 56;
constexpr size_t kStateAt = 58;
constexpr unsigned kExt2Magic = 0xEF53;
constexpr unsigned kStateValid = 0x0001;   // cleanly unmounted
constexpr unsigned kStateErrors = 0x0002;  // errors were found

// e2fsck's exit status: bits 1 and 2 say what it corrected, 4 that errors
// are left; anything above is a failure of the check itself.
constexpr int kCheckCorrectedMask = 0x3;
constexpr int kCheckLeftErrors = 0x4;

unsigned Le16(const unsigned char *p)
{
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

// The superblock's state word when the device holds an ext2 file system
// that needs a check, else -1. Busy: the device is mounted or another
// process holds it for itself; it is not read then.
int DamagedState(const char *szDevice, bool *pfBusy)
{
    *pfBusy = false;
    // An exclusive open of a block device fails while it is mounted: a
    // mounted ext2 file system reads as not cleanly unmounted, and a check
    // would repair it under the kernel's feet.
    ovri::UniqueFd fd(open(szDevice, O_RDONLY | O_EXCL | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // Any other failure is the mount's to report.
        *pfBusy = errno == EBUSY;
        return -1;
    }
    unsigned char sb[kSuperblockBytes];
    ssize_t n;
    do {
        n = pread(fd.get(), sb, sizeof(sb), kSuperblockAt);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof(sb)) || Le16(sb + kMagicAt) != kExt2Magic) {
        return -1;
    }
    const unsigned state = Le16(sb + kStateAt);
    if ((state & kStateValid) != 0 && (state & kStateErrors) == 0) {
        return -1;
    }
    return static_cast<int>(state);
}

// Runs e2fsck with the one option on the device, its output and errors
// logged line by line: its exit status, or -1 when it did not run to its
// end.
int Check(const char *szDevice, const char *szOption)
{
    ovri::proc::PipeStream pipe(OLIBCProcPopen(OVRI_TOOL_E2FSCK, "reB", szOption, "--", szDevice, nullptr));
    if (!pipe) {
        LOGE_IN(OVRI_SRC_NAME, "failed to run %s %s %s", OVRI_TOOL_E2FSCK, szOption, szDevice);
        return -1;
    }
    char line[1024];
    while (OLIBCProcFgets(line, sizeof(line), pipe.get()) != nullptr) {
        line[strcspn(line, "\n")] = '\0';
        if (line[0] != '\0') {
            LOGE_IN(OVRI_SRC_NAME, "e2fsck %s: %s", szOption, line);
        }
    }
    const int status = pipe.close();
    if (status == -1 || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace

int OVRIBootDevRepair(const char *szDevice)
{
    if (szDevice == nullptr) {
        return OVRI_BOOT_REPAIR_FAILED;
    }
    bool fBusy = false;
    const int state = DamagedState(szDevice, &fBusy);
    if (fBusy) {
        return OVRI_BOOT_REPAIR_BUSY;
    }
    if (state < 0) {
        return OVRI_BOOT_REPAIR_CLEAN;
    }
    LOGE_IN(OVRI_SRC_NAME, "%s was not cleanly unmounted or has errors (state 0x%x); checking it", szDevice,
            static_cast<unsigned>(state));
    // The partition holds only files that their writer verifies by their
    // checksums: what preening dares not decide, answering yes throughout
    // may, since a file it drops is written again and verified.
    int rc = Check(szDevice, "-p");
    if (rc >= 0 && rc < 8 && (rc & kCheckLeftErrors) != 0) {
        LOGE_IN(OVRI_SRC_NAME, "%s needs more than preening; repairing it with -y", szDevice);
        rc = Check(szDevice, "-y");
    }
    if (rc < 0 || (rc & ~kCheckCorrectedMask) != 0) {
        LOGE_IN(OVRI_SRC_NAME, "%s cannot be repaired (e2fsck: %d)", szDevice, rc);
        return OVRI_BOOT_REPAIR_FAILED;
    }
    if (rc == 0) {
        LOGE_IN(OVRI_SRC_NAME, "%s checked; nothing to repair", szDevice);
        return OVRI_BOOT_REPAIR_CLEAN;
    }
    LOGE_IN(OVRI_SRC_NAME, "%s repaired (e2fsck: %d)", szDevice, rc);
    return OVRI_BOOT_REPAIR_DONE;
}
