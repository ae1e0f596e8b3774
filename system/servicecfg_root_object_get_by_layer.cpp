/*
 * Loads one layer of a service's configuration as a JSON object, which the caller must release
 * with json_object_put. The default layer must exist, hold an object and pass
 * OVRIServiceCfgValidate, or nullptr comes back. Any other layer gives an empty object when its
 * file is absent. When that file parses to something other than an object, the file is deleted and
 * nullptr is returned.
 */
#include <json-c/json.h>
#include <unistd.h>

#include "base/log.h"
#include "system/service.h"

json_object *OVRIServiceCfgRootObjectGetByLayer(const char *szServ, int layer)
{
    if (szServ == nullptr) {
        LOGE("Invaild Argument (%s)=[%d]\n", "((void *)0) != szServ", 0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    char szPath[4095];
    if (OVRIServiceCfgConfigPathGet(layer, szServ, szPath, sizeof szPath) < 0) {
        LOGE("Fail to get config for service [%s]", szServ);
        return nullptr;
    }
    const bool fExist = OLIBCFileExist(szPath) == 1;
    // Only the default layer is required; a missing file in any other layer falls through and
    // becomes an empty object.
    if (layer == SERVICE_CFG_LAYER_DEFAULT && !fExist) {
        LOGE("service config for service [%s] is not exist", szServ);
        return nullptr;
    }
    // A missing, unreadable or unparsable layer file adds nothing, like an
    // empty one.
    json_object *value = fExist ? json_object_from_file(szPath) : nullptr;
    if (value == nullptr) {
        value = json_object_new_object();
        if (value == nullptr) {
            LOGE("Failed to create json object for service [%s]", szServ);
            return nullptr;
        }
    }
    const bool fObject = json_object_is_type(value, json_type_object);
    if (layer == SERVICE_CFG_LAYER_DEFAULT) {
        if (!fObject) {
            LOGE("Incorrect object format on service [%s]", szServ);
            json_object_put(value);
            return nullptr;
        }
        // Validation reads the file again by its path, so it judges what is on disk rather than
        // value.
        if (OVRIServiceCfgValidate(szPath) < 0) {
            LOGE("Failed to validate service file [%s]", szPath);
            json_object_put(value);
            return nullptr;
        }
        return value;
    }
    if (!fObject) {
        // A well-formed file of the wrong kind would hide every later
        // write of the layer's members; it goes, and the layer starts
        // afresh.
        LOGE("Incorrect object format on service [%s] type [%d] config, remove file [%s]", szServ, layer, szPath);
        unlink(szPath);
        json_object_put(value);
        return nullptr;
    }
    return value;
}
