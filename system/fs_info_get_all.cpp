#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>

#include "base/log.h"
#include "system/fs.h"
#include "system/internal/fs_mount.h"

namespace {

void CopyCut(char (&dst)[256], const char *src)
{
    strncpy(dst, src, sizeof(dst) - 1);
    dst[sizeof(dst) - 1] = '\0';
}

void ReleaseAll(FS_INFO **rgp, int n)
{
    for (int i = 0; i < n; ++i) {
        OVRIFSInfoFree(rgp[i]);
    }
    free(rgp);
}

// The item equal to the mount directory, searched from the last match on and
// wrapping once around, so that a list in table order costs two comparisons
// per matched entry.
int FindMountPoint(const OLIBC_STR_LIST *list, int start, const char *dir)
{
    const int n = list->nItem;
    for (int k = 0; k < n; ++k) {
        int i = (start + k) % n;
        if (strcmp(list->rgszItem[i], dir) == 0) {
            return i;
        }
    }
    return -1;
}

}  // namespace

int FSInfoGetAll(OLIBC_STR_LIST *mountPoints, FS_INFO ***rgpFSInfo)
{
    if (mountPoints == nullptr || rgpFSInfo == nullptr) {
        LOGE("null input found in FSInfoGetAll()");
        if (rgpFSInfo) {
            *rgpFSInfo = nullptr;
        }
        return -1;
    }

    ovri::MountTable table;
    if (!table) {
        LOGE("Failed to open /proc/mounts, errno=%m");
        *rgpFSInfo = nullptr;
        return -1;
    }

    const int n = mountPoints->nItem;
    // One slot at least, so that an empty list is not mistaken for a failed
    // allocation.
    FS_INFO **rgp = static_cast<FS_INFO **>(calloc(n > 0 ? n : 1, sizeof(FS_INFO *)));
    if (rgp == nullptr) {
        LOGE("Failed to calloc for FS_INFO pointer array");
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        *rgpFSInfo = nullptr;
        return -1;
    }

    int last = 0;
    while (n > 0) {
        struct mntent *ent = table.next();
        if (ent == nullptr) {
            break;
        }
        int i = FindMountPoint(mountPoints, last, ent->mnt_dir);
        if (i < 0) {
            continue;
        }
        last = i;

        // A stacked mount lists the directory again: the later listing is the
        // one in use, so it replaces what the earlier one gave.
        OVRIFSInfoFree(rgp[i]);
        rgp[i] = nullptr;

        auto *info = static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO)));
        if (info == nullptr) {
            LOGE("Failed to calloc for %s", mountPoints->rgszItem[i]);
            OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
            ReleaseAll(rgp, n);
            *rgpFSInfo = nullptr;
            return -1;
        }
        CopyCut(info->szMountPoint, mountPoints->rgszItem[i]);
        CopyCut(info->szDevice, ent->mnt_fsname);
        info->access = ovri::FSAccessGet(ent->mnt_opts);

        // The full name, not the record's copy, which a long name overflows.
        struct statfs st;
        if (statfs(mountPoints->rgszItem[i], &st) != 0) {
            LOGE("Failed to statfs %s", info->szMountPoint);
            OVRIFSInfoFree(info);
            continue;
        }
        info->availBytes = static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
        info->totalBytes = static_cast<uint64_t>(st.f_bsize) * st.f_blocks;
        info->freeInodes = st.f_ffree;
        info->totalInodes = st.f_files;

        int type = ovri::FSTypeGet(ent->mnt_type, static_cast<uint64_t>(static_cast<unsigned long>(st.f_type)));
        if (type < 0) {
            OVRIFSInfoFree(info);
            continue;
        }
        info->fsType = type;
        rgp[i] = info;
    }

    int count = 0;
    for (int i = 0; i < n; ++i) {
        count += rgp[i] != nullptr;
    }
    *rgpFSInfo = rgp;
    return count;
}
