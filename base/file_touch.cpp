#include <fcntl.h>
#include <syslog.h>

#include "base/error.h"
#include "base/file.h"
#include "base/unique.h"

int OLIBCFileTouch(const char *szPath)
{
    if (!szPath) {
        syslog(LOG_ERR, "%s:%d Bad parameters", OVRI_SRC_NAME, __LINE__);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (OLIBCFileExist(szPath) == 1) {
        return 0;  // an existing file keeps its times
    }
    // Markers are made in "/tmp": the new file is made where nothing stands,
    // so that a link planted under its name cannot make root create or
    // truncate a file elsewhere.
    ovri::UniqueFd fd(open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        syslog(LOG_ERR, "%s:%d file exist: %s, errno=%m", OVRI_SRC_NAME, __LINE__, szPath);
        return -1;
    }
    return 0;
}
