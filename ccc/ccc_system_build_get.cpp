/*
 * Reads the running system's build and small-fix numbers from the version file; only a NULL output
 * or an unreadable build number fails.
 */
#include "base/conf.h"
#include "base/error.h"
#include "base/file.h"
#include "ccc/internal/ccc_util.h"

int CCCSystemBuildGet(int *build, int *smallfix)
{
    if (!build || !smallfix) {
        LOGE("error parameter");
        return -1;
    }
    char szBuild[64] = {};
    char szSmallfix[16] = {};
    if (OLIBCFileGetKeyValue(ovri::conf::kVersionPath, "buildnumber", szBuild, sizeof(szBuild), 0) < 0) {
        LOGE("Get buildnumber fail" OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
        return -1;
    }
    // Without a small-fix number the build itself is what counts.
    if (OLIBCFileGetKeyValue(ovri::conf::kVersionPath, "smallfixnumber", szSmallfix, sizeof(szSmallfix), 0) < 0) {
        LOGE("Get smallfixnumber fail" OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
        // Empty text makes DecimalValue give 0, so the small fix then reads as 0.
        szSmallfix[0] = '\0';
    }
    *build = ovri::ccc::DecimalValue(szBuild);
    *smallfix = ovri::ccc::DecimalValue(szSmallfix);
    return 0;
}
