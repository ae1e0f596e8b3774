/*
 * Logs this function's name as an error, then reports failure as -1.
 */
#include "updater/placeholders/placeholder.h"

int CCCHostUpgradePrepare(void)
{
    UPDT_NOT_BUILT();
    return -1;
}
