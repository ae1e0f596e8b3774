/*
 * Records the call and returns word 0 of the answer, or 0 when there is no answer.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

int UPDTFlashRollback(void)
{
    doubles::Call("UPDTFlashRollback");
    return static_cast<int>(doubles::Answer("UPDTFlashRollback", 0, 0));
}
