/*
 * Whole-file copies and the link checks they rest on. UPDTFileCopyWhole reads its source through
 * UPDTFileOpenNoLink, which logs a refused link the way UPDTPatchLinkRefused does, and commits a
 * temporary file under the target's name. UPDTTempLeftoversRemove deletes such temporary files
 * that a run stopped before the commit left behind.
 */
#include "updater/updater_file_copy.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/atomic_replace.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/unique.h"
#include "updater/updater_run_state.h"

int UPDTFileCopyWhole(const char *szSource, const char *szTarget)
{
    ovri::UniqueFd in(UPDTFileOpenNoLink(szSource));
    struct stat st;
    if (!in || fstat(in.get(), &st) != 0) {
        return -1;
    }
    ovri::file::TempFile tmp;
    if (tmp.create(szTarget) != 0) {
        return -1;
    }
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ovri::file::ReadRetry(in.get(), buf, sizeof(buf));
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        if (!ovri::file::WriteAll(tmp.fd(), buf, static_cast<size_t>(n))) {
            return -1;
        }
    }
    // The copy keeps the source's mode but is owned by the running user, not by the source's
    // owner.
    struct stat owner = st;
    owner.st_uid = geteuid();
    owner.st_gid = getegid();
    return tmp.commit(szTarget, owner) == 0 ? 0 : -1;
}

bool UPDTIsRegularFile(const char *szPath)
{
    struct stat st;
    return szPath != nullptr && !UPDTPatchLinkRefused(szPath) && lstat(szPath, &st) == 0 && S_ISREG(st.st_mode);
}

bool UPDTPatchLinkRefused(const char *szPath)
{
    if (szPath == nullptr) {
        return false;
    }
    std::string path(szPath);
    // Trailing slashes are dropped because lstat on "name/" follows a link called name and would
    // report its target; a bare "/" is kept.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    struct stat st;
    // A path that is missing or cannot be examined does not count as a link, so the open or copy
    // that follows reports it instead.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return false;
    }
    if (path[0] != '/') {
        path = std::string(gPatchDir) + "/" + path;
    }
    LOGE("%s is a symbolic link: refused", path.c_str());
    return true;
}

int UPDTFileOpenNoLink(const char *szPath)
{
    int fd = ovri::file::OpenRegular(szPath, O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP) {
        // ELOOP also tells of too many links on the way to it.
        UPDTPatchLinkRefused(szPath);
        // The logging call may change errno, so ELOOP is set again for the caller.
        errno = ELOOP;
    }
    return fd;
}

void UPDTTempLeftoversRemove(const char *szDir, const char *const *rgszNames)
{
    ovri::UniqueFd fd(open(szDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::unique_ptr<DIR, ovri::DirCloser> dir(fd ? fdopendir(fd.get()) : nullptr);
    if (!dir) {
        return;
    }
    // Once fdopendir succeeds the DIR owns the descriptor, so fd gives it up; if fdopendir fails,
    // fd still closes it.
    fd.release();
    const int dfd = dirfd(dir.get());
    bool fRemoved = false;
    while (const struct dirent *entry = readdir(dir.get())) {
        bool fTemp = false;
        for (const char *const *name = rgszNames; *name && !fTemp; ++name) {
            fTemp = ovri::file::IsTempName(entry->d_name, *name);
        }
        struct stat st;
        // Only root's own: a folder such as "/tmp" holds other users' files.
        if (!fTemp || fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != 0) {
            continue;
        }
        if (unlinkat(dfd, entry->d_name, 0) == 0) {
            LOGE("removed %s/%s left by a run that did not end", szDir, entry->d_name);
            fRemoved = true;
        }
    }
    // The folder is synced only after a removal, so the unlinks reach the disk before the run goes
    // on.
    if (fRemoved) {
        fsync(dfd);
    }
}
