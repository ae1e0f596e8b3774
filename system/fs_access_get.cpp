#include <string.h>

#include "system/fs.h"
#include "system/internal/fs_mount.h"

namespace ovri {

int FSAccessGet(const char *szOptions)
{
    // A file system that the kernel found corrupt stays mounted with "rw" in
    // its options on some drivers; nothing may be written to it all the same.
    if (szOptions && (strncmp(szOptions, "ro", 2) == 0 || strstr(szOptions, "corrupt") != nullptr)) {
        return FS_ACCESS_RO;
    }
    return FS_ACCESS_RW;
}

}  // namespace ovri
