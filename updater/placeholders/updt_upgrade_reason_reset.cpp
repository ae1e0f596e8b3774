/*
 * Only logs this function's name as an error; the failure tail goes on.
 */
#include "updater/placeholders/placeholder.h"

void UPDTUpgradeReasonReset(void)
{
    UPDT_NOT_BUILT();
}
