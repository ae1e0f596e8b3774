// Every boot-lock message names the lock's own unit, whichever operation of
// it logs, so that one pattern finds them all in the log.
#undef OVRI_SRC_NAME
#define OVRI_SRC_NAME "boot/boot_lock"

#include <stdio.h>

#include "system/boot.h"
#include "system/internal/boot_lock_state.h"

int OVRIBootPartMountOp(const char *szDevice, int op)
{
    char szDev[4096];
    snprintf(szDev, sizeof(szDev), "%s", szDevice != nullptr ? szDevice : "/dev/ovriboot2");
    return ovri::boot::MountOp(szDev, ovri::boot::kBootMountPoint, op);
}
