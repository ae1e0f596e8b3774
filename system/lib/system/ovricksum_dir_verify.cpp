/*
 * Verifies a directory's checksum list in mode 0, refusing empty paths.
 */
#include "system/patch.h"

int OvricksumDirVerify(const char *directory)
{
    if (directory == nullptr || directory[0] == '\0') {
        return OLIBC_ERR_PATH;
    }
    return OvricksumListVerify(directory, 0);
}
