/*
 * Copies the string member that Member finds for key in a service's configuration into the
 * caller's buffer, cut to bufferSize-1 bytes: 1 when copied, 0 when absent, -1 on bad arguments,
 * no configuration or a non-string member.
 */
#include <json-c/json.h>
#include <stdio.h>

#include "system/internal/servicecfg.h"
#include "system/service.h"

int OVRIServiceCfgStringValueGet(const char *szServ, const char *key, char *buffer, int bufferSize)
{
    if (szServ == nullptr || key == nullptr || buffer == nullptr || bufferSize <= 0) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    json_object *root = OVRIServiceCfgRootObjectGet(szServ);
    if (root == nullptr) {
        return -1;
    }
    int rc = 0;
    json_object *value = ovri::servicecfg::Member(root, key);
    if (value != nullptr) {
        if (json_object_is_type(value, json_type_string)) {
            // The copy must come before json_object_put, because the string belongs to root.
            snprintf(buffer, static_cast<size_t>(bufferSize), "%s", json_object_get_string(value));
            rc = 1;
        } else {
            OLIBC_ERR_SET(OLIBC_ERR_FORMAT);
            rc = -1;
        }
    }
    json_object_put(root);
    return rc;
}
