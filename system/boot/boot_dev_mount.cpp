#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "base/log.h"
#include "base/proc.h"
#include "base/tool_paths.h"
#include "system/boot.h"
#include "system/system.h"

// Every boot-lock message names the lock's own unit, whichever operation of
// it logs, so that one pattern finds them all in the log. The build gives
// this file that name, "boot/boot_lock", from the list of units beside the
// system library in the top CMakeLists.txt.

int OVRIBootDevMount(const char *szDevice, const char *szMountPoint)
{
    if (szDevice == nullptr || szMountPoint == nullptr) {
        return -1;
    }

    if (OLIBCProcExec(OVRI_TOOL_MKDIR, "-p", "--", szMountPoint, nullptr) != 0) {
        LOGE_IN(OVRI_SRC_NAME, "failed to mkdir.");
        return -1;
    }
    // The mount point lies in a folder anyone may write: a link or a folder
    // planted there would send the boot partition wherever its owner wants.
    // Root's own folder cannot be replaced under the sticky bit.
    struct stat st;
    if (lstat(szMountPoint, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) {
        LOGE_IN(OVRI_SRC_NAME, "mount point %s is not a directory owned by root", szMountPoint);
        return -1;
    }

    if (mount(szDevice, szMountPoint, "ext2", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    // Busy means mounted already or in use: another file system type would
    // not change that.
    if (errno == EBUSY) {
        return -1;
    }
    if (mount(szDevice, szMountPoint, "vfat", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    if (errno != EBUSY) {
        LOGE_IN(OVRI_SRC_NAME, "failed to mount boot device %s %s (errno:%d)", szDevice, szMountPoint, errno);
    }
    return -1;
}
