/*
 * Unmounts /dev/ovriboot1 from /tmp/bootmnt and gives the boot lock back.
 */
#include "system/boot.h"

int OVRIBoot1Umount(void)
{
    return OVRIBootPartMountOp(ovri::boot::kBoot1Device, 0);
}
