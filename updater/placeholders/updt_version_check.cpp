#include "updater/placeholders/placeholder.h"

int UPDTVersionCheck(const SYSTEM_VERSION_INFO *, const PATCH_VERSION_INFO *, int, int, int *pErr)
{
    UPDT_NOT_BUILT();
    // The caller takes *pErr as its result: it must not read as success.
    if (pErr) {
        *pErr = 10;
    }
    return -1;
}
