#include <syslog.h>
#include <unistd.h>

#include "ccc/internal/ccc_root_section.h"
#include "ccc/internal/ccc_util.h"

namespace ovri::ccc {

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
    if (fUserDiffers && !SectionSet(SectionId::kUser, 0, true, OVRI_SRC_NAME, line)) {
        syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: LEAVECriticalSection", OVRI_SRC_NAME, line);
        return;
    }
    if (getegid() != pSection->egid &&
        !SectionSet(SectionId::kGroup, static_cast<int>(pSection->egid), pSection->egid == 0, OVRI_SRC_NAME, line)) {
        syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: LEAVECriticalSection", OVRI_SRC_NAME, line);
        return;
    }
    if (fUserDiffers &&
        !SectionSet(SectionId::kUser, static_cast<int>(pSection->euid), pSection->euid == 0, OVRI_SRC_NAME, line)) {
        syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: LEAVECriticalSection", OVRI_SRC_NAME, line);
    }
}

}  // namespace ovri::ccc
