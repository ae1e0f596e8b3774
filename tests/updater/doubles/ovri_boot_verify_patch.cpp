/*
 * Records the call with the folder to verify, then returns word 0 of the answer, or 0 when there
 * is none.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

int OVRIBootVerifyPatch(const char *szDirectory)
{
    doubles::Call("OVRIBootVerifyPatch", szDirectory);
    return static_cast<int>(doubles::Answer("OVRIBootVerifyPatch", 0, 0));
}
