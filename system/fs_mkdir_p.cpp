#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "base/log.h"
#include "base/unique.h"
#include "system/fs.h"

namespace {

// One prefix of the path: made when missing, replaced when allowed.
// Returns 0, or -1 with the code recorded and errno set.
int MakeOne(const char *prefix, bool last, int fReplace, mode_t mode, bool fChown, uid_t uid, gid_t gid)
{
    struct stat st;
    if (stat(prefix, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return 0;
        }
        if (!fReplace) {
            if (last) {
                OLIBC_ERR_SET(OLIBC_ERR_EXIST);
                errno = EEXIST;
            } else {
                OLIBC_ERR_SET(OLIBC_ERR_NOT_DIR);
                errno = ENOTDIR;
            }
            return -1;
        }
        unlink(prefix);
    }
    if (mkdir(prefix, mode) != 0) {
        const int err = errno;
        // Another process may have made it between the stat and the mkdir.
        if (err == EEXIST && stat(prefix, &st) == 0 && S_ISDIR(st.st_mode)) {
            return 0;
        }
        OLIBC_ERR_SET(OLIBC_ERR_MKDIR);
        errno = err;
        return -1;
    }
    if (fChown) {
        (void)!chown(prefix, uid, gid);
    }
    return 0;
}

}  // namespace

int OVRIFSMkdirP(const char *szPath, const char **ppszEnd, int fReplace, uid_t uid, gid_t gid, mode_t mode)
{
    if (szPath == nullptr) {
        LOGE("Invaild Argument (%s)=[%d]\n", "((void *)0) != szPath", 0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (*szPath == '\0') {
        LOGE("Invaild Argument (%s)=[%d]\n", "0 != *szPath", 0);
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::unique_ptr<char, ovri::FreeDeleter> copy(strdup(szPath));
    if (!copy) {
        OLIBC_ERR_SET(OLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }

    // A given mode is meant exactly, so the umask is lifted for the call.
    const bool fMode = mode != static_cast<mode_t>(-1);
    const mode_t mkMode = fMode ? mode : 0777;
    const mode_t oldMask = fMode ? umask(0) : 0;
    ovri::ScopeExit restoreMask([&] {
        if (fMode) {
            umask(oldMask);
        }
    });

    const bool fChown = !(uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1));
    if (fChown) {
        if (uid == static_cast<uid_t>(-1)) {
            uid = geteuid();
        }
        if (gid == static_cast<gid_t>(-1)) {
            gid = getegid();
        }
    }

    char *const base = copy.get();
    char *p = base[0] == '/' ? base + 1 : base;
    for (;;) {
        char *end = strchrnul(p, '/');
        const bool last = *end == '\0' || end[1] == '\0';
        // An empty component names the directory before it, which exists
        // already (or is "/").
        if (end != p) {
            const char saved = *end;
            *end = '\0';
            int rc = MakeOne(base, last, fReplace, mkMode, fChown, uid, gid);
            *end = saved;
            if (rc != 0) {
                if (ppszEnd) {
                    *ppszEnd = szPath + (end - base);
                }
                return -1;
            }
        }
        if (last) {
            if (ppszEnd) {
                *ppszEnd = szPath + (end - base);
            }
            return 0;
        }
        p = end + 1;
    }
}
