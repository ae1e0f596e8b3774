/*
 * Writes pObj as one layer of a service's configuration, at the path OVRIServiceCfgConfigPathGet
 * gives; null arguments or no path give -1.
 */
#include "system/service.h"

int OVRIServiceCfgRootObjectSet(const char *szServ, json_object *pObj, int layer)
{
    if (szServ == nullptr || pObj == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    char szPath[4095];
    if (OVRIServiceCfgConfigPathGet(layer, szServ, szPath, sizeof szPath) < 0) {
        return -1;
    }
    return OVRIServiceCfgRootObjectWrite(szPath, pObj);
}
