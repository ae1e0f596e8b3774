#include "updater/placeholders/placeholder.h"

int UPDTFlashRollback(void)
{
    UPDT_NOT_BUILT();
    // As if the partition could not be mounted: the backup folder stays.
    return -1;
}
