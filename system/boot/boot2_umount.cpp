/*
 * Unmounts /dev/ovriboot2 from /tmp/bootmnt and gives the boot lock back.
 */
#include "system/boot.h"

int OVRIBoot2Umount(void)
{
    return OVRIBootPartMountOp(ovri::boot::kBoot2Device, 0);
}
