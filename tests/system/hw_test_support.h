// What the boot-lock, disk and hardware tests share.
#pragma once

#include <dirent.h>

#include <string>


namespace hwtest {

// How many descriptors the calling process has open: the same before and
// after a call means the call closed what it opened, on every path.
inline int OpenFds()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

}  // namespace hwtest
