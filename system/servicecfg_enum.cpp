/*
 * Lists the default-layer files. It enumerates the default folder, keeps names that end in ".cfg",
 * and validates each one. A valid file's full path is appended to the caller's list, and an
 * invalid file is moved into the "error" folder inside the default folder. A failed move or mkdir
 * is only logged and does not change the result of 0.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "base/log.h"
#include "base/unique.h"
#include "system/service.h"

namespace {

constexpr char kDefaultDir[] = "/usr/ovri/etc/ovriservice.d";
constexpr char kErrorDir[] = "/usr/ovri/etc/ovriservice.d/error";

// "a.cfg" has len 5 and passes, while "cfg" has len 3 and fails before any suffix compare.
bool EndsInCfg(const char *szName)
{
    size_t len = strlen(szName);
    // The len >= 4 test keeps szName + len - 4 from pointing before the name.
    return len >= 4 && strcmp(szName + len - 4, ".cfg") == 0;
}

// An invalid default file goes aside, so that it names no service and the
// next listing does not read it again.
void MoveAside(const char *szName, const char *szPath)
{
    char szDest[255];
    snprintf(szDest, sizeof szDest, "%s/%s", kErrorDir, szName);
    // A failed mkdir is only logged, and the rename below is still tried.
    if (mkdir(kErrorDir, 0755) != 0) {
        int err = errno;
        LOGE("Failed to mkdir [%s] errno=%d/%m", kErrorDir, err);
    }
    // When the rename fails, the file stays in the default folder and is validated again at the
    // next listing.
    if (rename(szPath, szDest) != 0) {
        int err = errno;
        LOGE("Failed to move file [%s] to [%s] errno=%d/%m",
             szPath, szDest, err);
    }
}

}  // namespace

int OVRIServiceCfgEnum(OLIBC_STR_LIST **ppList)
{
    if (ppList == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    OLIBC_STR_LIST *names = OLIBCListAlloc(1024);
    if (names == nullptr) {
        return -1;
    }
    // The enumerated names stay in this function's own list, which is freed on every return.
    ovri::ScopeExit freeNames([&names] { OLIBCListFree(names); });
    if (OLIBCFileEnumDir(kDefaultDir, nullptr, &names, OLIBC_FILE_ENUM_REG) < 0) {
        return -1;
    }
    for (int i = 0; i < names->nItem; ++i) {
        const char *name = OLIBCListGet(names, i);
        if (name == nullptr || !EndsInCfg(name)) {
            continue;
        }
        char szPath[255];
        // The path is cut to 254 characters by the 255-byte buffer.
        snprintf(szPath, sizeof szPath, "%s/%s", kDefaultDir, name);
        if (OVRIServiceCfgValidate(szPath) == 0) {
            OLIBCListAppend(ppList, szPath);
        } else {
            MoveAside(name, szPath);
        }
    }
    return 0;
}
