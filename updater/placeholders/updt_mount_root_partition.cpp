/*
 * Logs this function's name as an error; callers read the nonzero 1 as a failed mount.
 */
#include "updater/placeholders/placeholder.h"

int UPDTMountRootPartition(const char *)
{
    UPDT_NOT_BUILT();
    return 1;
}
