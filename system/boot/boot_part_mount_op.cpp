#include <stdio.h>

#include "system/boot.h"
#include "system/internal/boot_lock_state.h"

int OVRIBootPartMountOp(const char *szDevice, int op)
{
    char szDev[4096];
    // A NULL device means /dev/ovriboot2; the name is copied, cut at 4095 bytes, before MountOp.
    snprintf(szDev, sizeof(szDev), "%s", szDevice != nullptr ? szDevice : ovri::boot::kBoot2Device);
    return ovri::boot::MountOp(szDev, ovri::boot::kBootMountPoint, op);
}
