/*
 * Mounts /dev/ovriboot2 at /tmp/bootmnt under the boot lock: 0 or -1.
 */
#include "system/boot.h"

int OVRIBoot2Mount(void)
{
    return OVRIBootPartMountOp(ovri::boot::kBoot2Device, 1);
}
