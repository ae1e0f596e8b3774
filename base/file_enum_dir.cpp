#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include "base/error.h"
#include "base/file.h"
#include "base/file_io.h"
#include "base/unique.h"
#include "base/list.h"

int OLIBCFileEnumDir(const char *szDir, const char *szPattern, OLIBC_STR_LIST **ppList, int flags)
{
    // The count is read from the list at the end, so a list must be there.
    if (!ppList || !*ppList || flags < 0 || !szDir) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::unique_ptr<DIR, ovri::DirCloser> dir(opendir(szDir));
    if (!dir) {
        OLIBC_ERR_SET(OLIBC_ERR_OPEN);
        return -1;
    }
    if (!(flags & (OLIBC_FILE_ENUM_DIR | OLIBC_FILE_ENUM_REG))) {
        flags |= OLIBC_FILE_ENUM_DIR | OLIBC_FILE_ENUM_REG;
    }
    while (const dirent *entry = readdir(dir.get())) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        char path[ovri::file::kPathSize];
        int n = snprintf(path, sizeof path, "%s/%s", szDir, name);
        struct stat st;
        // A link is taken for what it points to; a dangling one is skipped.
        if (n < 0 || static_cast<size_t>(n) >= sizeof path || stat(path, &st) != 0) {
            continue;
        }
        bool fTake = ((flags & OLIBC_FILE_ENUM_DIR) && S_ISDIR(st.st_mode)) ||
                     ((flags & OLIBC_FILE_ENUM_REG) && S_ISREG(st.st_mode));
        if (!fTake || (szPattern && OLIBCFileLineMatch(name, szPattern, flags) != 1)) {
            continue;
        }
        OLIBCListAppend(ppList, name);
    }
    return (*ppList)->nItem;
}
