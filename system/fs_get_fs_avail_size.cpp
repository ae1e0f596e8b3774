#include <sys/statfs.h>

#include "base/log.h"
#include "system/fs.h"

uint64_t OVRIFSGetFSAvailSize(const char *path)
{
    if (path == nullptr) {
        LOGE_TEXT("%s(%d)bad parameter", OVRI_SRC_NAME, __LINE__);
        return 0;
    }
    struct statfs st;
    if (statfs(path, &st) != 0) {
        return 0;
    }
    // f_bsize, not f_frsize: the room the updater compares against is
    // counted in the same blocks that f_bavail counts.
    return static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
}
