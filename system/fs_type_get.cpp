/*
 * Maps a mount's type name and statfs magic number to an FS_TYPE code: the name table is searched
 * first, then the magic table, and -1 comes back when neither matches.
 */
#include <string.h>

#include "system/fs.h"
#include "system/internal/fs_mount.h"

namespace ovri {

namespace {

struct TypeName {
    const char *name;
    int code;
};

// Names first: ext4 shares the ext2 magic, and every FUSE mount reports
// FUSE's own magic, so only the name tells these apart.
constexpr TypeName kTypeNames[] = {
    {"ext4", FS_TYPE_EXT4},
    {"fuseblk.ntfs", FS_TYPE_NTFS},
    {"fuse.ntfs", FS_TYPE_NTFS},
    {"fuse.glusterfs", FS_TYPE_GLUSTERFS},
    {"fuse.gvfsd-fuse", FS_TYPE_GVFS},
    {"fuse.ovriarcvvfs", FS_TYPE_ARCVFS},
};

struct TypeMagic {
    uint64_t magic;
    int code;
};

// Several entries share a code: two magics give FS_TYPE_EXT3, and NTFS is reached by either name
// or magic.
constexpr TypeMagic kTypeMagics[] = {
    {0x4d44, FS_TYPE_FAT},
    {0xef53, FS_TYPE_EXT3},
    {0x01021994, FS_TYPE_EXT3},
    {0x9123683e, FS_TYPE_BTRFS},
    {0x5346544e, FS_TYPE_NTFS},
    {0xff534d42, FS_TYPE_CIFS},
    {0x482b, FS_TYPE_HFSPLUS},
    {0x9660, FS_TYPE_ISO9660},
    {0x15013346, FS_TYPE_UDF},
    {0x24051905, FS_TYPE_UBIFS},
    {0x61756673, FS_TYPE_AUFS},
    {0x6969, FS_TYPE_NFS},
    {0x2011bab0, FS_TYPE_EXFAT},
};

}  // namespace

int FSTypeGet(const char *szTypeName, uint64_t magic)
{
    // A NULL name goes straight to the magic table.
    if (szTypeName) {
        for (const auto &t : kTypeNames) {
            // Names must match whole: "fuse.ntfs3" matches nothing here and falls to the magic
            // table.
            if (strcmp(szTypeName, t.name) == 0) {
                return t.code;
            }
        }
    }
    for (const auto &t : kTypeMagics) {
        if (magic == t.magic) {
            return t.code;
        }
    }
    // FSInfoGetAll drops the mount's record when it gets -1.
    return -1;
}

}  // namespace ovri
