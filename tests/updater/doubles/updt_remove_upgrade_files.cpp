/*
 * Only records the call; it reads no answer and returns nothing.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

void UPDTRemoveUpgradeFiles(void)
{
    doubles::Call("UPDTRemoveUpgradeFiles");
}
