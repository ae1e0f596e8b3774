/*
 * stat follows links, so a link to a regular file counts, while a directory does not.
 */
#include <sys/stat.h>

#include "base/file.h"

int OLIBCFileExist(const char *szPath)
{
    struct stat st;
    return szPath && stat(szPath, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}
