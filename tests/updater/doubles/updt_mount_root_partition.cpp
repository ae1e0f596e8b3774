/*
 * Records the call with the device path, then returns word 0 of the answer, or 0.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

int UPDTMountRootPartition(const char *szDevPath)
{
    doubles::Call("UPDTMountRootPartition", szDevPath);
    return static_cast<int>(doubles::Answer("UPDTMountRootPartition", 0, 0));
}
