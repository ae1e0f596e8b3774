#include "system/boot.h"

int OVRIBoot1Mount(void)
{
    return OVRIBootPartMountOp("/dev/ovriboot1", 1);
}
