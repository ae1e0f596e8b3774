#include <fcntl.h>

#include "base/error.h"
#include "base/file.h"
#include "base/log.h"
#include "base/unique.h"

int OLIBCFileTouch(const char *szPath)
{
    if (!szPath) {
        LOGE("Bad parameters");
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
        LOGE("file exist: %s, errno=%m", szPath);
        return -1;
    }
    return 0;
}
