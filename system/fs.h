// Mounted file systems, data-volume paths and directories made with their
// parents. Every call reads the mount table afresh; nothing is cached.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "base/base.h"

// File-system type codes of FS_INFO.fsType. 4, 15, 16, 17 and 19 are never
// produced.
typedef enum {
    FS_TYPE_FAT = 0,
    FS_TYPE_EXT3 = 1,  // ext2, ext3 and tmpfs
    FS_TYPE_EXT4 = 2,
    FS_TYPE_BTRFS = 3,
    FS_TYPE_NTFS = 5,
    FS_TYPE_CIFS = 6,
    FS_TYPE_HFSPLUS = 7,
    FS_TYPE_ISO9660 = 8,
    FS_TYPE_UDF = 9,
    FS_TYPE_GLUSTERFS = 10,
    FS_TYPE_UBIFS = 11,
    FS_TYPE_GVFS = 12,
    FS_TYPE_AUFS = 13,
    FS_TYPE_NFS = 14,
    FS_TYPE_EXFAT = 18,
    FS_TYPE_ARCVFS = 20,
} FS_TYPE;

// Values of FS_INFO.access.
#define FS_ACCESS_RW 1
#define FS_ACCESS_RO 2

// One mounted file system, a zero-filled heap block released with
// OVRIFSInfoFree.
typedef struct {
    char szMountPoint[256];  // the mount point as the caller asked for it
    char szDevice[256];      // the mount entry's source field
    uint64_t availBytes;     // statfs f_bsize * f_bavail
    uint64_t totalBytes;     // statfs f_bsize * f_blocks
    int32_t access;          // FS_ACCESS_RW or FS_ACCESS_RO
    int32_t fsType;          // an FS_TYPE code
    uint64_t freeInodes;
    uint64_t totalInodes;
} FS_INFO;

// Bits of FS_PATH_FILTER.mask; 0 accepts any access.
#define FS_PATH_FILTER_RW 1  // option string begins with "rw"
#define FS_PATH_FILTER_RO 2  // option string begins with "ro"

typedef struct {
    const char *szPrefix;  // NULL: any mount point; else its leading bytes
    int32_t mask;
} FS_PATH_FILTER;

// One bit per kind of volume root.
typedef enum {
    VOLUME_TYPE_INTERNAL = 0x01,  // "/volume" N
    VOLUME_TYPE_X = 0x02,         // "/volumeX" N
    VOLUME_TYPE_USB = 0x04,       // "/volumeUSB" N
    VOLUME_TYPE_SATA = 0x08,      // "/volumeSATA" N
    VOLUME_TYPE_GLUSTER = 0x40,   // "/volumeGluster" N
} VOLUME_TYPE;

// Filled by OVRIVolumePathParse; the caller zero-fills it.
typedef struct {
    int32_t volNum;
    int32_t volType;  // a VOLUME_TYPE bit
} VOLUME_PATH_INFO;

// Filled by OVRIVolumePathRootGet.
typedef struct {
    char szPath[128];  // the volume's root directory
    int32_t volType;   // a VOLUME_TYPE bit
} VOLUME_ROOT_INFO;

int OVRIVolumePathParse(const char *path, VOLUME_PATH_INFO *info);
int OVRIVolumePathRootGet(const char *path, VOLUME_ROOT_INFO *root);
uint64_t OVRIFSGetFSAvailSize(const char *path);
int FSInfoGetAll(OLIBC_STR_LIST *mountPoints, FS_INFO ***rgpFSInfo);
int OVRIFSInfoGet(const char *mountPoint, FS_INFO **ppInfo);
void OVRIFSInfoFree(FS_INFO *info);
int OVRIFSPathEnum(const FS_PATH_FILTER *filter, OLIBC_STR_LIST **ppList);
// A uid or gid of (uid_t)-1 / (gid_t)-1 gives none; a mode of (mode_t)-1
// asks for 0777 under the process's umask.
int OVRIFSMkdirP(const char *szPath, const char **ppszEnd, int fReplace, uid_t uid, gid_t gid, mode_t mode);
