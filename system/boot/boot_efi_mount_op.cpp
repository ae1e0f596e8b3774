// Every boot-lock message names the lock's own unit, whichever operation of
// it logs, so that one pattern finds them all in the log.
#undef OVRI_SRC_NAME
#define OVRI_SRC_NAME "boot/boot_lock"

#include "system/boot.h"
#include "system/internal/boot_lock_state.h"

int OVRIBootEfiMountOp(int op)
{
    return ovri::boot::MountOp("/dev/ovriboot1", "/boot/efi", op);
}
