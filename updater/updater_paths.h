// The fixed paths that several of the updater's steps use: where the system
// partition is mounted, the mark of an installed system and the boot loader's
// flash device. The tools the steps run are in base/tool_paths.h.
#pragma once

// Where the system partition is mounted while the updater works on it.
#define UPDT_TMP_ROOT "/tmpRoot"

// Where the System-Migration copy (the recover patch) lives on the system
// partition.
#define UPDT_RECOVER_PATCH_DIR "/.ovri/patch"

// The second boot partition's backup folder on the run's volume.
#define UPDT_BOOT_BACKUP_DIR "ovrib@ckup"

namespace ovri::path {

// Present on an installed system; its absence marks a network installation.
inline constexpr char kInitrd[] = "/initrd";
// The first flash partition, which holds the boot loader; the MSys driver is
// also addressed through it.
inline constexpr char kLoaderDevice[] = "/dev/mtd0";

}  // namespace ovri::path
