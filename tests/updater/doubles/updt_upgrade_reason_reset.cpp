/*
 * Only records the call in the log; it has no result to give.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

void UPDTUpgradeReasonReset(void)
{
    doubles::Call("UPDTUpgradeReasonReset");
}
