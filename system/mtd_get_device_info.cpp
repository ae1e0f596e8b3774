/*
 * Fills the caller's mtd_info_user by opening the MTD device read-only and asking for MEMGETINFO.
 * It returns 0 on success, or -1 after logging the step and errno.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>

#include "base/log.h"
#include "base/unique.h"
#include "system/hw.h"

int OVRIMTDGetDeviceInfo(const char *szDevice, struct mtd_info_user *pInfo, unsigned cbInfo)
{
    if (szDevice == nullptr || pInfo == nullptr || cbInfo < sizeof(struct mtd_info_user)) {
        LOGE_IN(__func__, "parameter error");
        return -1;
    }
    // All cbInfo bytes are zeroed, so any bytes past the struct are zero, and a failed open or
    // ioctl leaves zeros behind.
    memset(pInfo, 0, cbInfo);
    // UniqueFd closes the descriptor on every return below.
    ovri::UniqueFd fd(open(szDevice, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        LOGE_IN(__func__, "fail to open mtd device, errno = %d", errno);
        return -1;
    }
    if (ioctl(fd.get(), MEMGETINFO, pInfo) < 0) {
        LOGE_IN(__func__, "fail to get mtd size, errno = %d", errno);
        return -1;
    }
    return 0;
}
