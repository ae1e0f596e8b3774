// The lock that lets one run at a time change the boot partitions, the
// backup folder and the staged files.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base.h"
#include "base/unique.h"
#include "updater/updater_run_state.h"

namespace {

// Outside the world-writable "/tmp": nobody but root can plant or hold it.
constexpr char kRunLock[] = "/run/ovriupdate.lock";

}  // namespace

int UPDTRunLock(void)
{
    // Held until the process ends: the kernel lets go of it however the
    // run ends, a kill included. Children do not keep it past their exec.
    static ovri::UniqueFd held;
    if (held) {
        return 0;
    }
    ovri::UniqueFd fd(open(kRunLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd || !OLIBCFileIsRootFd(fd.get())) {
        int err = fd ? EPERM : errno;
        LOGE("fail to lock %s, errno=%d, %s", kRunLock, err, strerror(err));
        return -1;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            int err = errno;
            LOGE("fail to lock %s, errno=%d, %s", kRunLock, err, strerror(err));
            return -1;
        }
        LOGE("another update is running, waiting for it to end");
        int rc;
        while ((rc = flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            int err = errno;
            LOGE("fail to lock %s, errno=%d, %s", kRunLock, err, strerror(err));
            return -1;
        }
    }
    held = std::move(fd);
    return 0;
}
