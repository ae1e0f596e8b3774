// The flash step of the upgrade run: the boot images on the second boot
// partition with their verification, the factory partition, the special copy
// of a group update and the BIOS; and its rollback after a later failure.
#pragma once

#include "base/unique.h"
#include "updater/updater_run_state.h"

// Runs the flash step in the patch directory and gives how it ended:
// UPDT_EXIT_DONE, or how it failed (in state A or P; with the rollback only
// UPDT_EXIT_FLASH in state P). The step takes the run's start-directory
// handle anew in the patch directory, and leaves none when it cannot
// (UPDT_EXIT_START).
UPDT_FAILURE UPDTFlashUpdate(int smallUpdate, ovri::UniqueFd &startDir);

// Restores the second boot partition and removes the staged files: 0 when
// the partition then holds one whole set that verifies against its list (the
// backup folder may go), else -1 (it could not be mounted, or what the
// restore left does not verify).
int UPDTFlashRollback(void);
