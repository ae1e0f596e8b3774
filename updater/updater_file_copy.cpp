#include "updater/updater_file_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

#include "base/atomic_replace.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/unique.h"

int UPDTFileCopyWhole(const char *szSource, const char *szTarget)
{
    ovri::UniqueFd in(ovri::file::OpenRegular(szSource));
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
    struct stat owner = st;
    owner.st_uid = geteuid();
    owner.st_gid = getegid();
    return tmp.commit(szTarget, owner) == 0 ? 0 : -1;
}

bool UPDTIsRegularFile(const char *szPath)
{
    struct stat st;
    return szPath != nullptr && stat(szPath, &st) == 0 && S_ISREG(st.st_mode);
}

void UPDTTempLeftoversRemove(const char *szDir, const char *const *rgszNames)
{
    ovri::UniqueFd fd(open(szDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::unique_ptr<DIR, ovri::DirCloser> dir(fd ? fdopendir(fd.get()) : nullptr);
    if (!dir) {
        return;
    }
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
    if (fRemoved) {
        fsync(dfd);
    }
}
