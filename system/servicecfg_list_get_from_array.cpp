/*
 * Appends the distinct string elements of an array member to the caller's list and returns the
 * list's total item count. Elements that are not strings are skipped.
 */
#include <json-c/json.h>

#include "system/service.h"

int OVRIServiceCfgListGetFromArray(json_object *container, const char *key, OLIBC_STR_LIST **ppList)
{
    if (container == nullptr || key == nullptr || ppList == nullptr || *ppList == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    json_object *array = nullptr;
    // A missing member, or one that is not an array, gives 0 and adds nothing; it is not an error.
    if (!json_object_object_get_ex(container, key, &array) || !json_object_is_type(array, json_type_array)) {
        return 0;
    }
    const size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        json_object *item = json_object_array_get_idx(array, i);
        if (!json_object_is_type(item, json_type_string)) {
            continue;
        }
        const char *str = json_object_get_string(item);
        // Strings the list already holds, including items added before this call, are skipped.
        if (OLIBCListFind(*ppList, str) >= 0) {
            continue;
        }
        OLIBCListAppend(ppList, str);
    }
    // The count includes earlier items: 3 items before and 2 new strings give 5.
    return (*ppList)->nItem;
}
