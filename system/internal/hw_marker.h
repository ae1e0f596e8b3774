// The high-availability markers live in "/tmp", where anyone may create a
// file of that name; only root's own regular files are believed.
#pragma once

#include <sys/stat.h>

namespace ovri::hw {

inline bool RootMarkerExists(const char *szPath)
{
    struct stat st;
    return lstat(szPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
}

}  // namespace ovri::hw
