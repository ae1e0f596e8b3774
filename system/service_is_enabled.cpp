/*
 * Answers 1 for an enabled or paused run key. A NULL name, a run key that cannot be read, or a
 * disabled service all give 0, so an error looks like a disabled service.
 */
#include "base/log.h"
#include "system/service.h"

// A paused service still counts as enabled.
int OVRIServiceIsEnabled(const char *szService)
{
    if (szService == nullptr) {
        LOGE("Invaild Argument (%s)=[%d]\n",
             "((void *)0) != szService", 0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    int runKey = 0;
    if (OVRIServiceCfgServiceRunkeyGet(szService, &runKey) < 0) {
        return 0;
    }
    return runKey == SERVICE_RUNKEY_ENABLED || runKey == SERVICE_RUNKEY_PAUSED ? 1 : 0;
}
