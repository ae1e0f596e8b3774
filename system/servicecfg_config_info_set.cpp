/*
 * Replaces one config-info array in the single layer file that owns it. The steps are: load that
 * layer's object, find or make the parent object, delete the old array, add a new array of the
 * list's strings unless the list is NULL or empty, and write the layer back. Any failure before
 * the write leaves the file as it was, and the caller keeps its list.
 */
#include <json-c/json.h>

#include "base/log.h"
#include "system/internal/servicecfg.h"
#include "system/service.h"

namespace {

// The object that holds the row's array, made anew when the layer has none
// or something else under that name.
json_object *Container(json_object *root, const SERVICE_CFG_INFO &row)
{
    // Top-level rows keep their array directly in the layer's root.
    if (row.szParent == nullptr) {
        return root;
    }
    json_object *parent = ovri::servicecfg::Member(root, row.szParent);
    if (parent != nullptr && json_object_is_type(parent, json_type_object)) {
        return parent;
    }
    // A value under the parent name that is not an object is dropped, so that the new object can
    // take its place.
    json_object_object_del(root, row.szParent);
    parent = json_object_new_object();
    // When the add fails, the new object is released here; json_object_put ignores NULL, which
    // covers a failed allocation too.
    if (parent == nullptr || json_object_object_add(root, row.szParent, parent) != 0) {
        json_object_put(parent);
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return parent;
}

// A new array of the list's strings in list order.
json_object *ArrayOf(OLIBC_STR_LIST *list)
{
    json_object *array = json_object_new_array();
    if (array == nullptr) {
        return nullptr;
    }
    // Strings keep list order, and duplicates are kept as given.
    for (int i = 0; i < list->nItem; ++i) {
        json_object *str = json_object_new_string(OLIBCListGet(list, i));
        if (str == nullptr || json_object_array_add(array, str) != 0) {
            // The string that was not added is released on its own, and releasing the array also
            // frees the strings it already holds.
            json_object_put(str);
            json_object_put(array);
            return nullptr;
        }
    }
    return array;
}

}  // namespace

int OVRIServiceCfgConfigInfoSet(const char *szServ, int type, OLIBC_STR_LIST *list)
{
    if (szServ == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const SERVICE_CFG_INFO *row = ovri::servicecfg::InfoRow(type);
    if (row == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The row's own layer alone: the merged view would copy the other
    // layers' members into this file.
    json_object *root = OVRIServiceCfgRootObjectGetByLayer(szServ, row->layer);
    if (root == nullptr) {
        LOGE("Failed to get json object for set service config info");
        return -1;
    }
    int rc = -1;
    if (json_object *container = Container(root, *row)) {
        // The old array is deleted even when the list is NULL or empty, so that case leaves the
        // member removed.
        json_object_object_del(container, row->szKey);
        json_object *array = nullptr;
        bool ok = true;
        if (list != nullptr && list->nItem > 0) {
            array = ArrayOf(list);
            ok = array != nullptr && json_object_object_add(container, row->szKey, array) == 0;
            if (!ok) {
                json_object_put(array);
                OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
            }
        }
        if (ok) {
            // The file is written only when the new array is in place, or when there is none to
            // add.
            rc = OVRIServiceCfgRootObjectSet(szServ, root, row->layer) < 0 ? -1 : 0;
        }
    }
    // The layer object is released here whether the write succeeded or not.
    json_object_put(root);
    return rc;
}
