/*
 * Only logs this function's name as an error; no file is removed.
 */
#include "updater/placeholders/placeholder.h"

void UPDTRemoveUpgradeFiles(void)
{
    UPDT_NOT_BUILT();
}
