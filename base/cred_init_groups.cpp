/*
 * Wraps initgroups and, when it fails, logs the user, the group and the errno text.
 */
#include <grp.h>

#include "base/internal/cred_util.h"

bool CredInitGroups(const char *szUser, gid_t gid)
{
    if (initgroups(szUser, gid) == 0) {
        return true;
    }
    ovri::cred::ErrText text;
    LOGA_ERR("ERROR: initgroups(%s, %d) [%s]", szUser, static_cast<int>(gid), text.of(errno));
    return false;
}
