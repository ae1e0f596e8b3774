#include "system/boot.h"

int OVRIBoot1Umount(void)
{
    return OVRIBootPartMountOp("/dev/ovriboot1", 0);
}
