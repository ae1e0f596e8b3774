/*
 * Builds a service's merged configuration. It loads the default layer's object, then lays the
 * override and then the run-time objects over it, so a run-time member wins over both.
 */
#include <json-c/json.h>

#include "base/log.h"
#include "system/service.h"

json_object *OVRIServiceCfgRootObjectGet(const char *szServ)
{
    if (szServ == nullptr) {
        LOGE("Invaild Argument (%s)=[%d]\n", "((void *)0) != szServ", 0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    json_object *merged = OVRIServiceCfgRootObjectGetByLayer(szServ, SERVICE_CFG_LAYER_DEFAULT);
    if (merged == nullptr) {
        return nullptr;
    }
    // A layer that cannot be loaded adds nothing.
    for (int layer : {SERVICE_CFG_LAYER_OVERRIDE, SERVICE_CFG_LAYER_RUNTIME}) {
        // Each layer's own reference is released after merging, because the merge takes its own
        // reference to every value it adds.
        json_object *over = OVRIServiceCfgRootObjectGetByLayer(szServ, layer);
        OVRIServiceCfgObjectMerge(over, merged);
        json_object_put(over);
    }
    // The caller owns this reference.
    return merged;
}
