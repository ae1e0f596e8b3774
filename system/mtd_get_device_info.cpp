#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <syslog.h>

#include "base/unique.h"
#include "system/hw.h"

int OVRIMTDGetDeviceInfo(const char *szDevice, struct mtd_info_user *pInfo, unsigned cbInfo)
{
    if (szDevice == nullptr || pInfo == nullptr || cbInfo < sizeof(struct mtd_info_user)) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    memset(pInfo, 0, cbInfo);
    ovri::UniqueFd fd(open(szDevice, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d): fail to open mtd device, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    if (ioctl(fd.get(), MEMGETINFO, pInfo) < 0) {
        syslog(LOG_ERR, "%s(%d): fail to get mtd size, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    return 0;
}
