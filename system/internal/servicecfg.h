// Helpers shared by the service-configuration operations. Internal to the
// system library.
#pragma once

#include <json-c/json.h>

#include "system/service.h"

namespace ovri::servicecfg {

// The top-level member of that name; NULL when it is absent or JSON null,
// and for any member of a value that is no object.
inline json_object *Member(json_object *obj, const char *szKey)
{
    json_object *value = nullptr;
    if (!json_object_object_get_ex(obj, szKey, &value)) {
        return nullptr;
    }
    return value;
}

// The config-info row of exactly this type; NULL for a type without a row,
// a combination of bits among them.
inline const SERVICE_CFG_INFO *InfoRow(int type)
{
    for (const SERVICE_CFG_INFO *row = OVRIServiceCfgConfigInfoTable(); row->szKey != nullptr; ++row) {
        if (row->type == type) {
            return row;
        }
    }
    return nullptr;
}

}  // namespace ovri::servicecfg
