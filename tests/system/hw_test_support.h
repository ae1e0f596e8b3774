// What the boot-lock, disk and hardware tests share.
#pragma once

#include <dirent.h>
#include <fnmatch.h>

#include <string>

#include "tests/sandbox/appliance.h"

namespace hwtest {

// True when some line the appliance logged matches the shell pattern whole;
// the source lines in messages move with the code, so tests match them with
// "[0-9]*".
inline bool LoggedMatching(sandbox::Appliance &a, const std::string &pattern)
{
    for (const auto &line : a.syslog()) {
        if (fnmatch(pattern.c_str(), line.text.c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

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
