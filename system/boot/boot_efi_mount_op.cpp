/*
 * Operation 1 mounts /dev/ovriboot1 at /boot/efi under the lock; others unmount it.
 */
#include "system/boot.h"
#include "system/internal/boot_lock_state.h"

int OVRIBootEfiMountOp(int op)
{
    return ovri::boot::MountOp(ovri::boot::kBoot1Device, ovri::boot::kEfiMountPoint, op);
}
