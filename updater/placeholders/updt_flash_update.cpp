#include "updater/placeholders/placeholder.h"

int UPDTFlashUpdate(const char *, int, int *, int *, FLASH_OUTCOME *pOutcome)
{
    UPDT_NOT_BUILT();
    // Fails before anything is written on a boot partition: nothing to roll back.
    pOutcome->exitStatus = 21;
    pOutcome->state = 'A';
    pOutcome->fRollback = 0;
    return pOutcome->exitStatus;
}
