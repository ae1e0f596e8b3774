#include <stdlib.h>

#include <memory>

#include "base/log.h"
#include "system/fs.h"

namespace {
struct ListFree {
    void operator()(OLIBC_STR_LIST *p) const { OLIBCListFree(p); }
};
}  // namespace

int OVRIFSInfoGet(const char *mountPoint, FS_INFO **ppInfo)
{
    if (mountPoint == nullptr || ppInfo == nullptr) {
        LOGE("bad parameter");
        return -1;
    }

    // A list that cannot be made goes to FSInfoGetAll as NULL on purpose: its
    // refusal is the failure this call reports.
    OLIBC_STR_LIST *raw = OLIBCListAlloc(1024);
    if (raw) {
        OLIBCListAppend(&raw, mountPoint);
    }
    std::unique_ptr<OLIBC_STR_LIST, ListFree> list(raw);

    FS_INFO **rgp = nullptr;
    int rc = FSInfoGetAll(list.get(), &rgp);
    if (rgp == nullptr) {
        LOGE("FSInfoGetAll(): rgpFSInfo is NULL");
        return rc;
    }
    // The list may not have taken the mount point; the array then has no
    // slot of its own to hand over.
    *ppInfo = list->nItem > 0 ? rgp[0] : nullptr;
    free(rgp);
    return rc;
}
