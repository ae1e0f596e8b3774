#include "base/file.h"
#include "ccc/internal/ccc_util.h"

int CCCCompatibilityRecordGet(int *vernum, int *critnum)
{
    if (!vernum || !critnum) {
        LOGE("error parameter");
        return -1;
    }
    // The override file is for testing a cluster against other builds; one
    // that is not root's own, or gives only half of the floor, is ignored.
    char szVernum[64] = {};
    char szCritnum[16] = {};
    const char *szPath = ovri::ccc::kRecordOverwrite;
    if (OLIBCFileIsRootMarker(szPath) &&
        OLIBCFileGetKeyValue(szPath, "vernum_compatible", szVernum, sizeof(szVernum), 0) > 0 &&
        OLIBCFileGetKeyValue(szPath, "critnum_compatible", szCritnum, sizeof(szCritnum), 0) > 0) {
        *vernum = ovri::ccc::DecimalValue(szVernum);
        *critnum = ovri::ccc::DecimalValue(szCritnum);
        LOGE("use compatibility.record.overwrite.qc %d:%d", *vernum, *critnum);
        return 0;
    }
    *vernum = ovri::ccc::kDefaultFloorBuild;
    *critnum = ovri::ccc::kDefaultFloorSmallfix;
    return 0;
}
