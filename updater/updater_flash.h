// The flash step of the upgrade run: the boot images on the second boot
// partition with their verification, the factory partition, the special copy
// of a group update and the BIOS; and its rollback after a later failure.
#pragma once

#include "base/unique.h"
#include "updater/updater_run_state.h"

// Runs the flash step in the patch directory. The step enters the absolute
// patch directory the run recorded in gPatchDir again, so a relative program
// path is never taken twice. startDir is the run's start-directory handle,
// moved in; the step gives back the handle the run returns to: one on the
// patch directory, or none on exit status 1 (the old one is closed: there is
// no directory to return to).
// *pGroupVerifyFailed is set when a group update's factory verification
// fails. *pFailure: UPDT_EXIT_DONE, or how the step failed (in state A or P;
// the rollback only with UPDT_EXIT_FLASH in state P). Result:
// pFailure->exitStatus.
ovri::UniqueFd UPDTFlashUpdate(int smallUpdate, ovri::UniqueFd startDir, int *pGroupVerifyFailed,
                               UPDT_FAILURE *pFailure);

// Restores the second boot partition and removes the staged files: 0 when
// the partition could be mounted (whatever the restore gave), else -1.
int UPDTFlashRollback(void);
