// The actions of the hook tables: the cluster's preparation before an update
// and its rollback after one.
#include "ccc/ccc.h"
#include "updater/updater_analyze.h"
#include "updater/updater_hook.h"
#include "updater/updater_run_state.h"

int UPDTPreHookClusterPrepare(void)
{
    if (CCCIsRunning() == 0) {
        return 0;
    }
    return UPDTCccErrorCode();
}

int UPDTPostHookClusterRollback(void)
{
    if (CCCIsRunning() == 0) {
        return 0;
    }
    int rc = CCCUpgradePrepareRollback();
    if (rc != 0) {
        LOGE("Failed to rollback upgrade prepare, ret: %d", rc);
        return -1;
    }
    return 0;
}
