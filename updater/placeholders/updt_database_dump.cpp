/*
 * Only logs this function's name as an error; the finish goes on.
 */
#include "updater/placeholders/placeholder.h"

void UPDTDatabaseDump(void)
{
    UPDT_NOT_BUILT();
}
