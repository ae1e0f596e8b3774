#include <stdio.h>

#include "base/conf.h"
#include "base/log.h"
#include "system/hw.h"

int OVRIDiskSysDevicePathGet(char *szDevPath, int cbDevPath)
{
    const int fRaid = OLIBCConfSupportRaid();
    if (szDevPath == nullptr || cbDevPath <= 0) {
        // Nothing is written: the caller gave no room for the path.
        LOGE("out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    if (fRaid) {
        snprintf(szDevPath, cbDevPath, "%s", ovri::hw::kRaidSystemDevice);
    } else {
        snprintf(szDevPath, cbDevPath, "%s/%sa1", "/dev", "sd");
    }
    return 0;
}
