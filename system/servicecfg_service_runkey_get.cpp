/*
 * Turns a service's "auto_start" and "pause" strings into a run key; bad arguments, failed lookups
 * or an unknown auto_start give -1.
 */
#include <strings.h>

#include "system/service.h"

int OVRIServiceCfgServiceRunkeyGet(const char *szServ, int *runKey)
{
    if (szServ == nullptr || runKey == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Six bytes each: only the first five characters of either value count.
    char szAutoStart[6] = "";
    char szPause[6] = "";
    // Anything but 1 fails here, so auto_start must be present, while an absent pause (0) leaves
    // szPause empty.
    if (OVRIServiceCfgStringValueGet(szServ, "auto_start", szAutoStart, sizeof szAutoStart) != 1) {
        return -1;
    }
    if (OVRIServiceCfgStringValueGet(szServ, "pause", szPause, sizeof szPause) < 0) {
        return -1;
    }
    int key;
    // Case is ignored: "YES" with pause "Yes" gives paused, and "Yes" with pause absent gives
    // enabled; pause only matters when auto_start is yes.
    if (strcasecmp(szAutoStart, "yes") == 0) {
        key = strcasecmp(szPause, "yes") == 0 ? SERVICE_RUNKEY_PAUSED : SERVICE_RUNKEY_ENABLED;
    } else if (strcasecmp(szAutoStart, "no") == 0) {
        key = SERVICE_RUNKEY_DISABLED;
    } else if (strcasecmp(szAutoStart, "pause") == 0) {
        key = SERVICE_RUNKEY_PAUSED;
    } else {
        OLIBC_ERR_SET(OLIBC_ERR_FORMAT);
        return -1;
    }
    *runKey = key;
    return 0;
}
