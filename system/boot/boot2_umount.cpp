#include "system/boot.h"

int OVRIBoot2Umount(void)
{
    return OVRIBootPartMountOp("/dev/ovriboot2", 0);
}
