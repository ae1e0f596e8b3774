#include "updater/updater_file_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.h"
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
