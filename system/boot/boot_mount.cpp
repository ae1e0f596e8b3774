/*
 * MountPartition mounts through OVRIBoot1Mount or OVRIBoot2Mount, and the owner it returns
 * unmounts through the matching unmount operation from its destructor, from a move onto it, or
 * from unmount().
 */
#include "system/boot.h"
#include "system/internal/boot_lock_state.h"

namespace {

int Unmount(int part)
{
    return part == 1 ? OVRIBoot1Umount() : OVRIBoot2Umount();
}

}  // namespace

ovri::boot::Mount ovri::boot::MountPartition(Partition partition)
{
    const int n = static_cast<int>(partition);
    const int rc = n == 1 ? OVRIBoot1Mount() : OVRIBoot2Mount();
    // The repaired mark counts only when the mount took; every OVRIBootDevMount call first resets
    // LastMountRepaired.
    return Mount(n, rc == 0, rc == 0 && LastMountRepaired());
}

ovri::boot::Mount ovri::boot::MountLeftBehind(Partition partition)
{
    return Mount(static_cast<int>(partition), false);
}

ovri::boot::Mount &ovri::boot::Mount::operator=(Mount &&o) noexcept
{
    if (this != &o) {
        if (mounted_) {
            Unmount(part_);
        }
        part_ = std::exchange(o.part_, 0);
        mounted_ = std::exchange(o.mounted_, false);
        repaired_ = std::exchange(o.repaired_, false);
    }
    return *this;
}

ovri::boot::Mount::~Mount()
{
    if (mounted_) {
        Unmount(part_);
    }
}

int ovri::boot::Mount::unmount()
{
    // With part_ cleared first, a second unmount() returns 0 without touching the partition.
    const int part = std::exchange(part_, 0);
    mounted_ = false;
    repaired_ = false;
    return part != 0 ? Unmount(part) : 0;
}
