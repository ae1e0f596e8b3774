// What the boot-lock operations share: the semaphore's key, the kernel's
// reference-count file, and which process of ours holds the lock.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include "base/unique.h"
#include "base/proc.h"
#include "system/boot.h"

namespace ovri::boot {

inline constexpr key_t kSemKey = 0x09335808;
inline constexpr const char *kInstallFlag = "/proc/sys/kernel/ovri_install_flag";


// The lock is held by a process, not by a program image: a forked child
// inherits these words but not the kernel's undo record, so it must not
// believe it holds the lock. Keeping the holder's pid makes the child see
// "not held" without any fork handler.
struct HeldState {
    pid_t semHolder = 0;    // lowered the semaphore and has not raised it again
    pid_t countRaiser = 0;  // raised the kernel's reference count
};

inline HeldState &Held()
{
    static HeldState state;
    return state;
}

inline bool SemHeldHere()
{
    return Held().semHolder == getpid();
}

// One operation on semaphore 0. A wait that a signal interrupts is not a
// failure to get the lock; it is simply begun again.
inline int SemOp(int semId, short delta)
{
    struct sembuf op = {0, delta, SEM_UNDO};
    int rc;
    do {
        rc = semop(semId, &op, 1);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Whether the last boot-device mount of this process repaired the device's
// file system first (OVRIBootDevMount sets it on every call), for the mount
// owner to tell its user.
inline bool &LastMountRepaired()
{
    static bool repaired = false;
    return repaired;
}

enum class FlagWrite { kOk, kOpenFailed, kWriteFailed };

// Writes one byte to the reference-count file, opened for this write only.
// The callers log, so that the message carries their own line.
inline FlagWrite WriteInstallFlag(char value)
{
    UniqueFd fd(open(kInstallFlag, O_RDWR | O_CLOEXEC));
    if (!fd) {
        return FlagWrite::kOpenFailed;
    }
    if (OLIBCProcWrite(fd.get(), &value, 1) != 1) {
        return FlagWrite::kWriteFailed;
    }
    return FlagWrite::kOk;
}

// Unmounts a boot partition's mount point: 0 when nothing is mounted there
// any more (also when nothing was), -1 with errno when it stays mounted.
// A partition that is busy (someone's working directory or open file in it)
// is waited for a while and, if it stays busy, detached: the holder must be
// able to read a freshly mounted partition back, or put the old files back,
// whatever a local user keeps open in it.
int UnmountWaiting(const char *szMountPoint);

// Whether something is mounted at the mount point in this mount namespace.
bool MountedAt(const char *szMountPoint);

// Mount (operation 1) or unmount (any other) of a boot device at a mount
// point under the boot lock; the body of both mount operations.
//
// A mount that cannot take the lock does not mount: mounting without it
// would let two processes work on the one shared mount point. An unmount by
// a process that does not hold the lock first waits for it, so that it never
// pulls a partition away from the process working on it, and still clears a
// mount that a killed holder left behind.
int MountOp(const char *szDevice, const char *szMountPoint, int op);

}  // namespace ovri::boot
