#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

// The run's own tests move nothing: there is nothing to give back or keep.
void UPDTStagedMovesGiveBack(void) {}

void UPDTStagedMovesKeep(void) {}
