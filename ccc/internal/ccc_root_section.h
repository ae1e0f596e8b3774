// The one step the root critical section takes on entering and on leaving:
// one effective id changed through the base library's credential switch,
// logged at the authorization facility as an identity change must be.
#pragma once

#include <errno.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "base/cred.h"

namespace ovri::ccc {

enum class SectionId { kGroup, kUser };

// Sets the effective group or user id to id, leaving the other one as it is.
// A success is logged as a warning when fLogSuccess; a failure always, with
// the system's reason. szFile and line are the caller's: each half of the
// section speaks from one place.
inline bool SectionSet(SectionId which, int id, bool fLogSuccess, const char *szFile, int line)
{
    bool fGroup = which == SectionId::kGroup;
    bool ok = fGroup ? CredSetEffective(geteuid(), static_cast<gid_t>(id))
                     : CredSetEffective(static_cast<uid_t>(id), getegid());
    int err = errno;
    const char *szCall = fGroup ? "resgid" : "resuid";
    if (ok) {
        if (fLogSuccess) {
            syslog(LOG_AUTH | LOG_INFO, "%s:%d WARNING: set%s(%d, %d, %d)", szFile, line, szCall, -1, id, -1);
        }
        return true;
    }
    char szReason[1024] = {};
    syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: set%s(%d, %d, %d) [%s]", szFile, line, szCall, -1, id, -1,
           strerror_r(err, szReason, sizeof(szReason)));
    return false;
}

}  // namespace ovri::ccc
