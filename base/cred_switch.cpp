#include <unistd.h>

#include "base/cred.h"

// Groups, then group id, then user id: each step needs the privilege that the
// next one gives up.
bool CredSwitch(bool fTemporary, struct passwd pw)
{
    if (!CredInitGroups(pw.pw_name, pw.pw_gid)) {
        return false;
    }
    if (fTemporary) {
        return CredSetEffective(pw.pw_uid, pw.pw_gid);
    }
    if (setresgid(pw.pw_gid, pw.pw_gid, pw.pw_gid) != 0) {
        return false;
    }
    return setresuid(pw.pw_uid, pw.pw_uid, pw.pw_uid) == 0;
}
