/*
 * Records the current folder, sets the verify-failed flag to 0, and returns word 0 of the answer,
 * or 0.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

int UPDTFactoryUpdate(int *pGroupVerifyFailed)
{
    doubles::Call("UPDTFactoryUpdate", doubles::Cwd());
    *pGroupVerifyFailed = 0;
    return static_cast<int>(doubles::Answer("UPDTFactoryUpdate", 0, 0));
}
