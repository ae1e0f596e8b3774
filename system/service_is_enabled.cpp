#include <syslog.h>

#include "system/service.h"

int OVRIServiceIsEnabled(const char *szService)
{
    if (szService == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", OVRI_SRC_NAME, __LINE__, "((void *)0) != szService",
               0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    int runKey = 0;
    if (OVRIServiceCfgServiceRunkeyGet(szService, &runKey) < 0) {
        return 0;
    }
    // A paused service still counts as enabled.
    return runKey == SERVICE_RUNKEY_ENABLED || runKey == SERVICE_RUNKEY_PAUSED ? 1 : 0;
}
