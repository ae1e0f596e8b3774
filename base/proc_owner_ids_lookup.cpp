/*
 * Looks up the owner of the file at szPath and fills ids with its user id, primary group and whole
 * group list; found is set only once everything has been read.
 */
#include "base/internal/cred_util.h"
#include "base/internal/proc_util.h"

bool ovri::proc::OwnerIdsLookup(const char *szPath, OwnerIds *ids)
{
    ovri::cred::Owner owner;
    if (!ovri::cred::OwnerLookup(szPath, true, &owner)) {
        return false;
    }
    int count = 32;
    for (;;) {
        ids->groups.reset(static_cast<gid_t *>(malloc(static_cast<size_t>(count) * sizeof(gid_t))));
        if (!ids->groups) {
            return false;
        }
        int want = count;
        if (getgrouplist(owner.pw.pw_name, owner.pw.pw_gid, ids->groups.get(), &want) >= 0) {
            ids->groupCount = want;
            break;
        }
        // A short buffer makes getgrouplist fail and report the needed size in want, so 40 groups
        // regrow 32 to 40; a failure needing no more means no retry helps.
        if (want <= count) {
            return false;
        }
        count = want;
    }
    ids->uid = owner.pw.pw_uid;
    ids->gid = owner.pw.pw_gid;
    ids->found = true;
    return true;
}
