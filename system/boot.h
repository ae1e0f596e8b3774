// Boot partitions: the machine-wide boot lock and the mount of a boot
// partition at the shared mount point "/tmp/bootmnt".
#pragma once

#include <utility>

#include "base/base.h"

namespace ovri::boot {

// The boot partitions' devices and where they are mounted: the second (the
// one the updater works on) at the shared mount point, the first at the EFI
// mount point.
inline constexpr char kBoot1Device[] = "/dev/ovriboot1";
inline constexpr char kBoot2Device[] = "/dev/ovriboot2";
inline constexpr char kBootMountPoint[] = "/tmp/bootmnt";
inline constexpr char kEfiMountPoint[] = "/boot/efi";

}  // namespace ovri::boot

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

// What OVRIBootDevRepair found and did.
#define OVRI_BOOT_REPAIR_CLEAN 0    // nothing to repair: a clean ext2 file system, or none
#define OVRI_BOOT_REPAIR_DONE 1     // repaired; the repair may have dropped files
#define OVRI_BOOT_REPAIR_FAILED -1  // damaged beyond what the check repairs, or it could not run
#define OVRI_BOOT_REPAIR_BUSY -2    // mounted or in use: not looked at

// Before a boot device is mounted: when its ext2 superblock says it was not
// cleanly unmounted or holds errors (what a power cut leaves), checks and
// repairs it ("e2fsck -p", then "-y" where preening stops) and logs what was
// done. A device that is mounted or in use is never checked. One read of
// the superblock for a clean device.
int OVRIBootDevRepair(const char *szDevice);

// Mounts a boot device ("ext2", then "vfat") at a mount point: 0 or -1.
// The mount point is made root's own folder first, whatever stood under its
// name; the device is repaired first (OVRIBootDevRepair) and not mounted
// when it is busy or cannot be repaired.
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

namespace ovri::boot {

// The boot partitions by their number: 1 is "/dev/ovriboot1", 2 is
// "/dev/ovriboot2".
enum class Partition { kFirst = 1, kSecond = 2 };

// A boot partition's mount at "/tmp/bootmnt" under the boot lock. While the
// mount is held, a way out that forgets the unmount cannot leave the
// partition mounted nor the machine-wide lock taken: the destructor unmounts
// and gives the lock back.
class Mount {
public:
    Mount() = default;
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;
    Mount(Mount &&o) noexcept
        : part_(std::exchange(o.part_, 0)), mounted_(std::exchange(o.mounted_, false)),
          repaired_(std::exchange(o.repaired_, false))
    {
    }
    Mount &operator=(Mount &&o) noexcept;
    ~Mount();

    explicit operator bool() const { return mounted_; }
    // The partition's file system was repaired before this mount: files it
    // held may be gone.
    bool repaired() const { return repaired_; }

    // Unmounts now, giving the lock back, and returns the unmount
    // operation's result (OVRIBoot1Umount / OVRIBoot2Umount). The unmount
    // also runs after a failed mount, where it is harmless, for callers that
    // unmount on every way out. Once unmounted the owner is empty and gives 0.
    int unmount();

private:
    friend Mount MountPartition(Partition partition);
    friend Mount MountLeftBehind(Partition partition);
    Mount(int part, bool mounted, bool repaired = false) : part_(part), mounted_(mounted), repaired_(repaired) {}

    int part_ = 0;  // the partition the mount was tried for, 0 when empty
    bool mounted_ = false;
    bool repaired_ = false;
};

// Mounts the partition under the boot lock (OVRIBoot1Mount / OVRIBoot2Mount);
// the owner tests true when the mount took. The mount point serves one
// partition at a time: a process that still holds a mount gets no second
// one, so a remount unmounts the held one first ("m.unmount(); m =
// MountPartition(...)").
Mount MountPartition(Partition partition);

// The partition as this process may have left it: an owner whose unmount
// failed let go of a mount that stays under the lock. The owner tests false;
// its unmount() is one more try, harmless when nothing is mounted.
Mount MountLeftBehind(Partition partition);

}  // namespace ovri::boot
