// Boot partitions: the machine-wide boot lock and the mount of a boot
// partition at the shared mount point "/tmp/bootmnt".
#pragma once

#include "base/base.h"

// Whether the appliance has boot partitions at all (it always has).
int OVRIBootPartitionsExist(void);

// The boot semaphore set's id; 1 when stored, 0 when the set cannot be had.
int OVRIBootSemGet(int *pSemId);

// Takes the boot lock and raises the kernel's reference count: 1 held, 0 not.
int OVRIBootLock(void);
// Lowers the reference count and gives the semaphore back: 1 when the count
// was lowered, else 0.
int OVRIBootUnlock(void);
// Raises the boot semaphore: 1 raised, else 0.
int OVRIBootSemSignal(void);

// Mounts a boot device ("ext2", then "vfat") at a mount point: 0 or -1.
int OVRIBootDevMount(const char *szDevice, const char *szMountPoint);

// Operation 1 mounts the device (NULL: "/dev/ovriboot2") at "/tmp/bootmnt"
// under the boot lock and gives 0 or -1; any other operation unmounts it,
// gives the lock back and gives 0.
int OVRIBootPartMountOp(const char *szDevice, int op);
// The same for "/dev/ovriboot1" at "/boot/efi".
int OVRIBootEfiMountOp(int op);

int OVRIBoot1Mount(void);
int OVRIBoot1Umount(void);
int OVRIBoot2Mount(void);
int OVRIBoot2Umount(void);

// Clears what a holder that is gone left behind: a boot partition still
// mounted at "/tmp/bootmnt" or "/boot/efi" when nobody holds the boot lock.
// Waits for a live holder first. Each such mount is unmounted and the
// reference count the holder raised is lowered. 0 when nothing stale is
// left, -1 when the lock could not be taken or a mount stays.
int OVRIBootStaleMountsClear(void);
