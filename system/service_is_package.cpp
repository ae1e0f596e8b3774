/*
 * Answers 1 only when the merged is_package member is the string "yes". An absent member, a
 * non-string member or any failure gives 0.
 */
#include <string.h>

#include "base/log.h"
#include "system/service.h"

int OVRIServiceIsPackage(const char *szService)
{
    if (szService == nullptr) {
        LOGE("Invaild Argument (%s)=[%d]\n",
             "((void *)0) != szService", 0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    char szValue[32] = "";
    // Only a result of 1 means a string was copied; when the member is absent, szValue keeps its
    // empty start.
    if (OVRIServiceCfgStringValueGet(szService, "is_package", szValue, sizeof szValue) != 1) {
        return 0;
    }
    return strcmp(szValue, "yes") == 0 ? 1 : 0;
}
