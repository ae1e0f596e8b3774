/*
 * Only records the call; it never reads an answer file.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

void UPDTDatabaseDump(void)
{
    doubles::Call("UPDTDatabaseDump");
}
