#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

// The run's own tests have no system partition: no recover patch to tidy.
void UPDTRecoverPatchRepair(void) {}
