/*
 * Records the call and returns word 0 of the answer, which is 0 when no answer is set.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

int UPDTSystemMigrationBackup(void)
{
    doubles::Call("UPDTSystemMigrationBackup");
    return static_cast<int>(doubles::Answer("UPDTSystemMigrationBackup", 0, 0));
}
