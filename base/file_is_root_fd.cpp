/*
 * 1 only for a valid descriptor of a root-owned regular file.
 */
#include <sys/stat.h>

#include "base/file.h"

int OLIBCFileIsRootFd(int fd)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 ? 1 : 0;
}
