#include "system/boot.h"

int OVRIBoot2Mount(void)
{
    return OVRIBootPartMountOp("/dev/ovriboot2", 1);
}
