/*
 * Appends one config-info list from the merged configuration. The type picks a table row, and the
 * row's parent, when set, names the top-level object that holds the array. Its strings are added
 * to the caller's list without duplicates. A missing parent adds nothing and still returns 0.
 */
#include <json-c/json.h>

#include "system/internal/servicecfg.h"
#include "system/service.h"

int OVRIServiceCfgConfigInfoGet(const char *szServ, int type, OLIBC_STR_LIST **ppList)
{
    if (szServ == nullptr || ppList == nullptr || *ppList == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const SERVICE_CFG_INFO *row = ovri::servicecfg::InfoRow(type);
    if (row == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    json_object *root = OVRIServiceCfgRootObjectGet(szServ);
    if (root == nullptr) {
        return -1;
    }
    int rc = 0;
    // When the parent member is absent, container is NULL and both branches below are skipped, so
    // rc stays 0.
    json_object *container = row->szParent ? ovri::servicecfg::Member(root, row->szParent) : root;
    if (!json_object_is_type(root, json_type_object) ||
        (container != nullptr && !json_object_is_type(container, json_type_object))) {
        OLIBC_ERR_SET(OLIBC_ERR_FORMAT);
        rc = -1;
    } else if (container != nullptr && OVRIServiceCfgListGetFromArray(container, row->szKey, ppList) < 0) {
        rc = -1;
    }
    // The merged root is released on every path once it has been loaded.
    json_object_put(root);
    return rc;
}
