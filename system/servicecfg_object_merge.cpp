#include <json-c/json.h>

#include "system/service.h"

void OVRIServiceCfgObjectMerge(json_object *src, json_object *dst)
{
    if (src == nullptr || dst == nullptr || !json_object_is_type(src, json_type_object) ||
        !json_object_is_type(dst, json_type_object)) {
        return;
    }
    json_object_object_foreach(src, key, value)
    {
        // Deleted first, so that a member laid over moves to the end of the
        // member order, and nested objects are replaced whole.
        json_object_object_del(dst, key);
        json_object_object_add(dst, key, json_object_get(value));
    }
}
