#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "system/boot.h"
#include "system/internal/boot_lock_state.h"

namespace {

// A set that someone other than root made, or that others may write, could
// be held or raised at will by anyone: the boot partitions would have no
// lock at all. Such a set is not used.
bool SetIsTrusted(int semId)
{
    struct semid_ds ds = {};
    union semun {
        int val;
        struct semid_ds *buf;
        unsigned short *array;
    } arg;
    arg.buf = &ds;
    if (semctl(semId, 0, IPC_STAT, arg) < 0) {
        return false;
    }
    return ds.sem_perm.uid == 0 && ds.sem_perm.cuid == 0 && (ds.sem_perm.mode & 0002) == 0;
}

}  // namespace

int OVRIBootSemGet(int *pSemId)
{
    if (pSemId == nullptr) {
        return 0;
    }

    int semId = semget(ovri::boot::kSemKey, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (semId >= 0) {
        if (semctl(semId, 0, SETVAL, 1) < 0) {
            // A set left at 0 would make every later locker wait for ever.
            semctl(semId, 0, IPC_RMID);
            return 0;
        }
        *pSemId = semId;
        return 1;
    }
    if (errno != EEXIST) {
        return 0;
    }

    semId = semget(ovri::boot::kSemKey, 1, 0600);
    if (semId < 0 || !SetIsTrusted(semId)) {
        return 0;
    }
    *pSemId = semId;
    return 1;
}
