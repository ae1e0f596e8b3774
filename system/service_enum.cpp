/*
 * Turns the valid default-file paths from OVRIServiceCfgEnum into bare service names by dropping
 * the folder and the ".cfg" ending. Each name is appended to the caller's list.
 */
#include <stdio.h>
#include <string.h>

#include "base/unique.h"
#include "system/service.h"

int OVRIServiceEnum(OLIBC_STR_LIST **ppList)
{
    if (ppList == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The paths live in a list of their own, which the ScopeExit frees on every return; only the
    // names reach the caller.
    OLIBC_STR_LIST *paths = OLIBCListAlloc(512);
    if (paths == nullptr) {
        return -1;
    }
    ovri::ScopeExit freePaths([&paths] { OLIBCListFree(paths); });
    if (OVRIServiceCfgEnum(&paths) < 0) {
        return -1;
    }
    for (int i = 0; i < paths->nItem; ++i) {
        const char *path = OLIBCListGet(paths, i);
        if (path == nullptr) {
            continue;
        }
        const char *slash = strrchr(path, '/');
        char szName[255];
        snprintf(szName, sizeof szName, "%s", slash ? slash + 1 : path);
        // The listing gives only names that end in ".cfg".
        size_t len = strlen(szName);
        // "/usr/ovri/etc/ovriservice.d/foo.cfg" gives "foo.cfg", len 7, so szName[3] ends it as
        // "foo".
        szName[len >= 4 ? len - 4 : 0] = '\0';
        OLIBCListAppend(ppList, szName);
    }
    return 0;
}
