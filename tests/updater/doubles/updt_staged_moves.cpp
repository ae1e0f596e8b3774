#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

// The frame's own runs move nothing: there is nothing to give back or keep.
void UPDTStagedMovesGiveBack(void) {}

void UPDTStagedMovesKeep(void) {}
