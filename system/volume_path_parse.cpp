#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "base/log.h"
#include "system/fs.h"

namespace {

struct VolumeRoot {
    const char *prefix;
    int type;
    bool digitsOnly;
};

// "/volume" is a prefix of every other root and so comes last.
constexpr VolumeRoot kRoots[] = {
    {"/volumeX", VOLUME_TYPE_X, true},
    {"/volumeUSB", VOLUME_TYPE_USB, false},
    {"/volumeSATA", VOLUME_TYPE_SATA, false},
    {"/volumeGluster", VOLUME_TYPE_GLUSTER, false},
    {"/volume", VOLUME_TYPE_INTERNAL, true},
};

// Digits up to the end or the next "/", so that "/volume1a" is no volume.
bool NumberTextValid(const char *p)
{
    for (; *p != '\0' && *p != '/'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return true;
}

}  // namespace

int OVRIVolumePathParse(const char *path, VOLUME_PATH_INFO *info)
{
    if (path == nullptr || info == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    for (const auto &root : kRoots) {
        const size_t n = strlen(root.prefix);
        if (strncmp(path, root.prefix, n) != 0) {
            continue;
        }
        if (root.digitsOnly && !NumberTextValid(path + n)) {
            break;
        }
        info->volNum = atoi(path + n);
        info->volType = root.type;
        return 1;
    }
    LOGD("NOT supported volume path: %s", path);
    return 0;
}
