/*
 * Logs this function's name as an error; -1 fails the post-action only where dual head is
 * supported.
 */
#include "updater/placeholders/placeholder.h"

int UPDTSystemMigrationBackup(void)
{
    UPDT_NOT_BUILT();
    return -1;
}
