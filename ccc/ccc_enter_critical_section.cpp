#include <syslog.h>
#include <unistd.h>

#include "ccc/internal/ccc_root_section.h"
#include "ccc/internal/ccc_util.h"

namespace ovri::ccc {

// The cluster's files may be readable by root alone, and a caller may have
// given root up for the moment as its effective id while its saved id still
// allows taking it back. A failure is only logged: the body runs all the
// same, and a file it cannot read then reads as absent.
void ENTERCriticalSection(ROOT_SECTION *pSection)
{
    const int line = __LINE__;
    pSection->euid = geteuid();
    pSection->egid = getegid();
    if (pSection->egid != 0 && !SectionSet(SectionId::kGroup, 0, true, OVRI_SRC_NAME, line)) {
        syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: ENTERCriticalSection", OVRI_SRC_NAME, line);
        return;
    }
    if (pSection->euid != 0 && !SectionSet(SectionId::kUser, 0, true, OVRI_SRC_NAME, line)) {
        syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: ENTERCriticalSection", OVRI_SRC_NAME, line);
    }
}

}  // namespace ovri::ccc
