#include <stdio.h>
#include <string.h>

#include "base/log.h"
#include "system/service.h"

namespace {

// The name becomes a file name inside the layer's folder, and the writer runs
// as root and makes folders on its way: a name that is no plain file name
// would lead the path out of that folder.
bool ServiceNameIsPlain(const char *szServ)
{
    return szServ[0] != '\0' && strcmp(szServ, ".") != 0 && strcmp(szServ, "..") != 0 &&
           strchr(szServ, '/') == nullptr;
}

}  // namespace

int OVRIServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath)
{
    if (szServ == nullptr) {
        LOGE("Invaild Argument (%s)=[%d]\n", "((void *)0) != szServ", 0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (szPath == nullptr) {
        LOGE("Invaild Argument (%s)=[%d]\n", "((void *)0) != szPath", 0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (cbPath <= 0) {
        LOGE("Invaild Argument (%s)=[%d]\n", "0 < cbPath", 0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (!ServiceNameIsPlain(szServ)) {
        LOGE("Invaild Argument (%s)=[%d]\n",
             "ServiceNameIsPlain(szServ)", 0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *format;
    switch (layer) {
    case SERVICE_CFG_LAYER_DEFAULT:
        format = "/usr/ovri/etc/ovriservice.d/%s.cfg";
        break;
    case SERVICE_CFG_LAYER_OVERRIDE:
        format = "/usr/ovri/etc/ovriservice.override/%s.cfg";
        break;
    case SERVICE_CFG_LAYER_RUNTIME:
        format = "/run/ovriservice/service/%s.cfg";
        break;
    default:
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    snprintf(szPath, static_cast<size_t>(cbPath), format, szServ);
    return 0;
}
