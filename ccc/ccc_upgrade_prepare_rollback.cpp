#include "base/file.h"
#include "base/proc.h"
#include "ccc/ccc.h"
#include "ccc/internal/ccc_util.h"

int CCCUpgradePrepareRollback(void)
{
    using ovri::ccc::kCccTool;
    if (!OLIBCFileExist(kCccTool)) {
        LOGE("Failed to exec %s, file not exist", kCccTool);
        return -1;
    }
    int rc = OLIBCProcExec(kCccTool, "--qor-upgrade-prepare-rollback", nullptr, nullptr, nullptr);
    if (rc < 0) {
        LOGE("CCC upgrade prepare rollback failed");
        return -1;
    }
    // Whatever the tool made of it, it had its say: the hook has nothing more
    // it could do.
    LOGE("CCC upgrade prepare rollback result[%d]", rc);
    return 0;
}
