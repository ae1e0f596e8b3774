#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

// The run's own tests mount nothing at "/tmpRoot": nothing is left there.
void UPDTRootPartitionStaleUnmount(void) {}
