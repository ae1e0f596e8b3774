#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "base/cred.h"
#include "base/log.h"
#include "ccc/internal/ccc_util.h"

// The root critical section, both halves: each step changes one effective
// id through the base library's credential switch and is logged at the
// authorization facility, as an identity change must be.

namespace ovri::ccc {

namespace {

enum class SectionId { kGroup, kUser };

// Sets the effective group or user id to id, leaving the other one as it is.
// A success is logged as a warning when fLogSuccess; a failure always, with
// the system's reason. line is the caller's: each half of the section speaks
// from one place.
bool SectionSet(SectionId which, int id, bool fLogSuccess, int line)
{
    bool fGroup = which == SectionId::kGroup;
    bool ok = fGroup ? CredSetEffective(geteuid(), static_cast<gid_t>(id))
                     : CredSetEffective(static_cast<uid_t>(id), getegid());
    int err = errno;
    const char *szCall = fGroup ? "resgid" : "resuid";
    if (ok) {
        if (fLogSuccess) {
            LOGA_INFO("%s:%d WARNING: set%s(%d, %d, %d)", OVRI_SRC_NAME, line, szCall, -1, id, -1);
        }
        return true;
    }
    char szReason[1024] = {};
    LOGA_ERR("%s:%d ERROR: set%s(%d, %d, %d) [%s]", OVRI_SRC_NAME, line, szCall, -1, id, -1,
             strerror_r(err, szReason, sizeof(szReason)));
    return false;
}

void SectionFailed(const char *szHalf, int line)
{
    LOGA_ERR("%s:%d ERROR: %s", OVRI_SRC_NAME, line, szHalf);
}

}  // namespace

// The cluster's files may be readable by root alone, and a caller may have
// given root up for the moment as its effective id while its saved id still
// allows taking it back. A failure is only logged: the body runs all the
// same, and a file it cannot read then reads as absent.
void ENTERCriticalSection(ROOT_SECTION *pSection)
{
    const int line = __LINE__;
    pSection->euid = geteuid();
    pSection->egid = getegid();
    if (pSection->egid != 0 && !SectionSet(SectionId::kGroup, 0, true, line)) {
        SectionFailed("ENTERCriticalSection", line);
        return;
    }
    if (pSection->euid != 0 && !SectionSet(SectionId::kUser, 0, true, line)) {
        SectionFailed("ENTERCriticalSection", line);
    }
}

// Root as the effective user comes back first, whatever it was noted as:
// only root may set the group back to an id that is neither the real nor the
// saved one. The user id is given back last, since it takes that right away.
void LEAVECriticalSection(const ROOT_SECTION *pSection)
{
    const int line = __LINE__;
    bool fUserDiffers = geteuid() != pSection->euid;
    if (!fUserDiffers && getegid() == pSection->egid) {
        return;
    }
    if (fUserDiffers && !SectionSet(SectionId::kUser, 0, true, line)) {
        SectionFailed("LEAVECriticalSection", line);
        return;
    }
    if (getegid() != pSection->egid &&
        !SectionSet(SectionId::kGroup, static_cast<int>(pSection->egid), pSection->egid == 0, line)) {
        SectionFailed("LEAVECriticalSection", line);
        return;
    }
    if (fUserDiffers &&
        !SectionSet(SectionId::kUser, static_cast<int>(pSection->euid), pSection->euid == 0, line)) {
        SectionFailed("LEAVECriticalSection", line);
    }
}

}  // namespace ovri::ccc
