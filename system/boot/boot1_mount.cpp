/*
 * Mounts /dev/ovriboot1 at /tmp/bootmnt under the boot lock: 0 or -1.
 */
#include "system/boot.h"

int OVRIBoot1Mount(void)
{
    return OVRIBootPartMountOp(ovri::boot::kBoot1Device, 1);
}
