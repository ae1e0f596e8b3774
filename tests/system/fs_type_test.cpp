// The type and access decisions that only exotic file systems reach, as
// tables; the common ones are also met on real mounts in fs_info_test.
#include <gtest/gtest.h>

#include "tests/support/case_rows.h"

#include "system/internal/fs_mount.h"
#include "system/system.h"

namespace {

struct TypeCase {
    const char *type;  // the file system's name in the mount table
    uint64_t magic;
    int code;

    std::string name() const { return type ? type : "null"; }
};

class FSTypeGet : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FSTypeGet, NameFirstThenMagic)
{
    const TypeCase &c = GetParam();
    EXPECT_EQ(ovri::FSTypeGet(c.type, c.magic), c.code) << c.name() << " 0x" << std::hex << c.magic;
}

constexpr uint64_t kFuseMagic = 0x65735546;
constexpr uint64_t kExt2Magic = 0xef53;

INSTANTIATE_TEST_SUITE_P(
    Table, FSTypeGet,
    ::testing::Values(
        // Names decide before the magic.
        TypeCase{"ext4", kExt2Magic, FS_TYPE_EXT4}, TypeCase{"fuseblk.ntfs", kFuseMagic, FS_TYPE_NTFS},
        TypeCase{"fuse.ntfs", kFuseMagic, FS_TYPE_NTFS}, TypeCase{"fuse.glusterfs", kFuseMagic, FS_TYPE_GLUSTERFS},
        TypeCase{"fuse.glusterfs", kExt2Magic, FS_TYPE_GLUSTERFS},
        TypeCase{"fuse.gvfsd-fuse", kFuseMagic, FS_TYPE_GVFS},
        TypeCase{"fuse.ovriarcvvfs", kFuseMagic, FS_TYPE_ARCVFS},
        // Magic numbers for every other name.
        TypeCase{"vfat", 0x4d44, FS_TYPE_FAT}, TypeCase{"ext2", kExt2Magic, FS_TYPE_EXT3},
        TypeCase{"ext3", kExt2Magic, FS_TYPE_EXT3}, TypeCase{"tmpfs", 0x01021994, FS_TYPE_EXT3},
        TypeCase{"btrfs", 0x9123683e, FS_TYPE_BTRFS}, TypeCase{"ntfs3", 0x5346544e, FS_TYPE_NTFS},
        TypeCase{"cifs", 0xff534d42, FS_TYPE_CIFS}, TypeCase{"hfsplus", 0x482b, FS_TYPE_HFSPLUS},
        TypeCase{"iso9660", 0x9660, FS_TYPE_ISO9660}, TypeCase{"udf", 0x15013346, FS_TYPE_UDF},
        TypeCase{"ubifs", 0x24051905, FS_TYPE_UBIFS}, TypeCase{"aufs", 0x61756673, FS_TYPE_AUFS},
        TypeCase{"nfs4", 0x6969, FS_TYPE_NFS}, TypeCase{"exfat", 0x2011bab0, FS_TYPE_EXFAT},
        // A name decides nothing when it is merely close to a known one.
        TypeCase{"EXT4", kExt2Magic, FS_TYPE_EXT3}, TypeCase{"fuse.sshfs", kFuseMagic, -1},
        TypeCase{"fuse", kFuseMagic, -1}, TypeCase{"proc", 0x9fa0, -1}, TypeCase{"xfs", 0x58465342, -1},
        // The full unsigned value counts: a sign-extended CIFS magic is not it.
        TypeCase{"cifs", 0xffffffffff534d42ull, -1}, TypeCase{nullptr, 0x6969, FS_TYPE_NFS}),
    testcase::ByRowName{.numbered = true});

struct AccessCase {
    const char *options;
    int access;

    const char *name() const { return options; }
};

class FSAccessGet : public ::testing::TestWithParam<AccessCase> {};

TEST_P(FSAccessGet, ReadOnlyOrCorrupt)
{
    EXPECT_EQ(ovri::FSAccessGet(GetParam().options), GetParam().access) << GetParam().options;
}

INSTANTIATE_TEST_SUITE_P(Table, FSAccessGet,
                         ::testing::Values(AccessCase{"rw,relatime", FS_ACCESS_RW},
                                           AccessCase{"ro,relatime", FS_ACCESS_RO},
                                           AccessCase{"ro", FS_ACCESS_RO},
                                           AccessCase{"rw,relatime,errors=corrupt", FS_ACCESS_RO},
                                           AccessCase{"rw,corrupted", FS_ACCESS_RO},
                                           // Only a leading "ro" counts.
                                           AccessCase{"rw,nosuid,rootcontext=ro", FS_ACCESS_RW},
                                           AccessCase{"", FS_ACCESS_RW}),
                         testcase::ByRowName{.numbered = true});

}  // namespace
