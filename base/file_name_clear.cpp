#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/file.h"
#include "base/log.h"

int OLIBCFileNameClear(const char *szPath)
{
    if (szPath == nullptr) {
        return -1;
    }
    if (unlink(szPath) == 0 || errno == ENOENT) {
        return 0;
    }
    if (errno != EISDIR && errno != EPERM) {
        LOGE("fail to clear %s [%m]", szPath);
        return -1;
    }
    if (rmdir(szPath) == 0 || errno == ENOENT) {
        return 0;
    }
    // A folder someone filled: it goes aside, into a name of root's own
    // that an empty folder held until the rename took it over.
    char aside[PATH_MAX];
    int n = snprintf(aside, sizeof(aside), "%s.aside.XXXXXX", szPath);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(aside) || !mkdtemp(aside)) {
        LOGE("fail to clear %s [%m]", szPath);
        return -1;
    }
    if (rename(szPath, aside) != 0) {
        int err = errno;
        rmdir(aside);
        errno = err;
        LOGE("fail to clear %s [%m]", szPath);
        return -1;
    }
    LOGE("%s was a folder; moved aside to %s", szPath, aside);
    return 0;
}
