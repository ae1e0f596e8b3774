/*
 * Makes the private folder with mkdtemp and removes it on destruction: each entry is unlinked
 * relative to the opened folder, then the folder itself; nothing is removed when make() failed.
 */
#include "updater/updater_private_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "base/unique.h"

UPDTPrivateDir::~UPDTPrivateDir()
{
    if (!made_) {
        return;
    }
    ovri::UniqueFd fd(open(path_, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::unique_ptr<DIR, ovri::DirCloser> dir(fd ? fdopendir(fd.get()) : nullptr);
    if (dir) {
        // After fdopendir the DIR owns the descriptor and closes it, so the UniqueFd must let go.
        fd.release();
        while (struct dirent *e = readdir(dir.get())) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                // Flag 0 unlinks files only; a subfolder would stay and make rmdir fail.
                unlinkat(dirfd(dir.get()), e->d_name, 0);
            }
        }
    }
    rmdir(path_);
}

bool UPDTPrivateDir::make()
{
    made_ = mkdtemp(path_) != nullptr;
    return made_;
}
