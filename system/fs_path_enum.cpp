/*
 * Appends to a caller's list the mount directory of each mount-table entry, aufs entries aside,
 * that passes an optional prefix and access filter; the table is read afresh on every call.
 */
#include <string.h>

#include "base/log.h"
#include "system/fs.h"
#include "system/internal/fs_mount.h"

namespace {

bool Passes(const FS_PATH_FILTER *filter, const struct mntent *ent)
{
    if (filter == nullptr) {
        return true;
    }
    // The prefix is compared over its own length only, so "/volume" also passes "/volumeUSB1".
    if (filter->szPrefix && strncmp(ent->mnt_dir, filter->szPrefix, strlen(filter->szPrefix)) != 0) {
        return false;
    }
    if (filter->mask == 0) {
        return true;
    }
    // With both bits set, options beginning with either pass; options beginning with neither never
    // pass a nonzero mask.
    if ((filter->mask & FS_PATH_FILTER_RO) && strncmp(ent->mnt_opts, "ro", 2) == 0) {
        return true;
    }
    return (filter->mask & FS_PATH_FILTER_RW) && strncmp(ent->mnt_opts, "rw", 2) == 0;
}

}  // namespace

int OVRIFSPathEnum(const FS_PATH_FILTER *filter, OLIBC_STR_LIST **ppList)
{
    // The list must already exist; entries are added after whatever it holds.
    if (ppList == nullptr || *ppList == nullptr) {
        LOGD("bad parameter");
        return -1;
    }
    ovri::MountTable table;
    if (!table) {
        LOGD("Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    while (struct mntent *ent = table.next()) {
        if (Passes(filter, ent)) {
            OLIBCListAppend(ppList, ent->mnt_dir);
        }
    }
    return 0;
}
