#include <unistd.h>

#include "base/cred.h"

// The group first: once the user id is no longer root, the group could not
// be changed any more.
bool CredSetEffective(uid_t uid, gid_t gid)
{
    if (getegid() != gid && setresgid(static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)) != 0) {
        return false;
    }
    if (geteuid() != uid && setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0) {
        return false;
    }
    return true;
}
