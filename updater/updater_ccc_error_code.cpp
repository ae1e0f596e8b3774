/*
 * Turns the cluster upgrade preparation result into an exit code: 0 or 1 is done, 2 and 3 have
 * their own codes, and anything else is a failure.
 */
#include "ccc/ccc.h"
#include "updater/updater_analyze.h"
#include "updater/updater_run_state.h"

int UPDTCccErrorCode(void)
{
    switch (CCCHostUpgradePrepare()) {
    case 0:
    case 1:
        return UPDT_EXIT_DONE;
    case 2:
        return UPDT_EXIT_CLUSTER_RESULT_2;
    case 3:
        return UPDT_EXIT_CLUSTER_RESULT_3;
    default:
        return UPDT_EXIT_CLUSTER_FAILED;
    }
}
