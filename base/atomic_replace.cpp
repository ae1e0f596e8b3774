/*
 * Replaces a file through a sibling temporary: Rewrite::begin opens the target without following a
 * link and stats it, TempFile::create makes the temporary beside it, and Rewrite::commit flushes
 * the caller's Writer before TempFile::commit syncs the temporary, copies owner and mode, closes
 * it and renames it. TempFile's name_ is cleared on a failed create and after a successful rename,
 * and the destructor unlinks whatever name it still holds.
 */
#include "base/atomic_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/error.h"

namespace ovri::file {

bool SyncParentDir(const char *szPath)
{
    char dir[kPathSize];
    // dirname may change its argument, so it works on a copy of the path.
    snprintf(dir, sizeof dir, "%s", szPath);
    UniqueFd dfd(::open(::dirname(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dfd && ::fsync(dfd.get()) == 0;
}

bool SyncFileSystemOf(const char *szDir)
{
    UniqueFd dfd(::open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dfd && ::syncfs(dfd.get()) == 0;
}

TempFile::~TempFile()
{
    fd_.reset();
    if (name_[0] != '\0') {
        ::unlink(name_);
    }
}

int TempFile::create(const char *szPath)
{
    int n = snprintf(name_, sizeof name_, "%s.XXXXXX", szPath);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name_) {
        name_[0] = '\0';
        return OLIBC_ERR_OPEN;
    }
    fd_.reset(::mkostemp(name_, O_CLOEXEC));
    if (!fd_) {
        name_[0] = '\0';
        return OLIBC_ERR_OPEN;
    }
    return 0;
}

int TempFile::commit(const char *szPath, const struct stat &st)
{
    if (::fsync(fd_.get()) != 0 || ::fchown(fd_.get(), st.st_uid, st.st_gid) != 0 ||
        ::fchmod(fd_.get(), st.st_mode & 07777) != 0 || fd_.close() != 0) {
        return OLIBC_ERR_WRITE;
    }
    if (::rename(name_, szPath) != 0) {
        return OLIBC_ERR_RENAME;
    }
    // Cleared so that the destructor does not unlink the file that now stands at szPath.
    name_[0] = '\0';
    SyncParentDir(szPath);
    return 0;
}

bool IsTempName(const char *szEntry, const char *szName)
{
    const size_t n = strlen(szName);
    // For szName "conf", "conf.a1B2c3" passes, while "conf.a1B2c" (five characters) and
    // "confx.a1B2c3" do not.
    if (strncmp(szEntry, szName, n) != 0 || szEntry[n] != '.' || strlen(szEntry + n + 1) != 6) {
        return false;
    }
    for (const char *p = szEntry + n + 1; *p; ++p) {
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) {
            return false;
        }
    }
    return true;
}

int Rewrite::begin(const char *szPath)
{
    in_.reset(OpenRegular(szPath, O_NOFOLLOW));
    if (!in_) {
        missing_ = errno == ENOENT;
        return OLIBC_ERR_OPEN;
    }
    if (::fstat(in_.get(), &st_) != 0) {
        return OLIBC_ERR_STAT;
    }
    // Only the pointer is kept, so szPath must stay valid until commit.
    path_ = szPath;
    return tmp_.create(szPath);
}

int Rewrite::commit(Writer &out)
{
    if (!out.flush()) {
        return OLIBC_ERR_WRITE;
    }
    return tmp_.commit(path_, st_);
}

}  // namespace ovri::file
