// The programs the system runs, by the fixed paths it runs them from, in one
// table, so that a reader finds every outside tool in one place and no step
// runs a tool from a path of its own. Macros, so that the command texts the
// log shows are built around the very same words.
#pragma once

// Files and folders.
#define OVRI_TOOL_CP "/bin/cp"
#define OVRI_TOOL_MV "/bin/mv"
#define OVRI_TOOL_RM "/bin/rm"
#define OVRI_TOOL_LN "/bin/ln"
#define OVRI_TOOL_MKDIR "/bin/mkdir"
#define OVRI_TOOL_DD "/bin/dd"
#define OVRI_TOOL_GREP "/bin/grep"
#define OVRI_TOOL_SH "/bin/sh"
#define OVRI_TOOL_SYNC "/bin/sync"

// Checksums and compression.
#define OVRI_TOOL_CKSUM "/usr/bin/cksum"
#define OVRI_TOOL_XZ "/usr/bin/xz"

// Disks, mounts and kernel modules.
#define OVRI_TOOL_SFDISK "/sbin/sfdisk"
#define OVRI_TOOL_MOUNT "/bin/mount"
#define OVRI_TOOL_UMOUNT "/bin/umount"
#define OVRI_TOOL_E2FSCK "/sbin/e2fsck"
#define OVRI_TOOL_INSMOD "/sbin/insmod"
#define OVRI_TOOL_RMMOD "/sbin/rmmod"
