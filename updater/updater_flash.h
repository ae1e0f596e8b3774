// The flash step of the upgrade run: the boot images on the second boot
// partition with their verification, the factory partition, the special copy
// of a group update and the BIOS; and its rollback after a later failure.
#pragma once

// What the flash step hands back to the run.
typedef struct _FLASH_OUTCOME {
    int exitStatus;  // 0 when every step succeeded, else the run's exit status
    char state;      // the state letter of a failure: 'A' or 'P'
    int fRollback;   // 1 when the failure asks for the rollback (21 in state P)
} FLASH_OUTCOME;

// Runs the flash step in the patch directory. The step enters the absolute
// patch directory the run recorded in gPatchDir again, so a relative program
// path is never taken twice. *pStartDir is the run's start-directory handle,
// which the step replaces with one on the patch directory (on exit status 1
// the old one is closed and *pStartDir is -1: there is no directory to
// return to).
// *pGroupVerifyFailed is set when a group update's factory verification
// fails. Result: pOutcome->exitStatus.
int UPDTFlashUpdate(int smallUpdate, int *pStartDir, int *pGroupVerifyFailed, FLASH_OUTCOME *pOutcome);

// Restores the second boot partition and removes the staged files: 0 when
// the partition could be mounted (whatever the restore gave), else -1.
int UPDTFlashRollback(void);
