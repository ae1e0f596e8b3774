#include <stdio.h>
#include <syslog.h>

#include "base/conf.h"
#include "system/hw.h"

int OVRIDiskSysDevicePathGet(char *szDevPath, int cbDevPath)
{
    const int fRaid = OLIBCConfSupportRaid();
    if (szDevPath == nullptr || cbDevPath <= 0) {
        syslog(LOG_ERR, "%s:%d out put szDevPath can not be NULL and path length can't be zero",
               OVRI_SRC_NAME, __LINE__);
        return -1;
    }
    if (fRaid) {
        snprintf(szDevPath, cbDevPath, "%s", "/dev/md0");
    } else {
        snprintf(szDevPath, cbDevPath, "%s/%sa1", "/dev", "sd");
    }
    return 0;
}
