/*
 * 1 only for a root-owned regular file; a link itself gives 0.
 */
#include <sys/stat.h>

#include "base/file.h"

int OLIBCFileIsRootMarker(const char *szPath)
{
    struct stat st;
    return szPath && lstat(szPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 ? 1 : 0;
}
