#include "system/boot.h"
#include "system/internal/boot_lock_state.h"

int OVRIBootEfiMountOp(int op)
{
    return ovri::boot::MountOp("/dev/ovriboot1", "/boot/efi", op);
}
