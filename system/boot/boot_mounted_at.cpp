#include <stdio.h>
#include <string.h>

#include "base/unique.h"
#include "system/internal/boot_lock_state.h"

bool ovri::boot::MountedAt(const char *szMountPoint)
{
    ovri::UniqueFile table(fopen("/proc/self/mountinfo", "re"));
    if (!table) {
        return false;
    }
    // The fifth field is the mount point; the boot mount points hold no
    // character that the table would escape.
    char line[4096];
    while (fgets(line, sizeof(line), table.get())) {
        char *save = nullptr;
        char *field = strtok_r(line, " ", &save);
        for (int i = 1; field && i < 5; ++i) {
            field = strtok_r(nullptr, " ", &save);
        }
        if (field && strcmp(field, szMountPoint) == 0) {
            return true;
        }
    }
    return false;
}
