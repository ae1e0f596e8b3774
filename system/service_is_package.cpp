#include <string.h>
#include <syslog.h>

#include "system/service.h"

int OVRIServiceIsPackage(const char *szService)
{
    if (szService == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", OVRI_SRC_NAME, __LINE__, "((void *)0) != szService",
               0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    char szValue[32] = "";
    if (OVRIServiceCfgStringValueGet(szService, "is_package", szValue, sizeof szValue) != 1) {
        return 0;
    }
    return strcmp(szValue, "yes") == 0 ? 1 : 0;
}
