/*
 * Records the call with the current folder and returns word 0 of the answer, or 0.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

int UPDTBiosUpdate(void)
{
    doubles::Call("UPDTBiosUpdate", doubles::Cwd());
    return static_cast<int>(doubles::Answer("UPDTBiosUpdate", 0, 0));
}
