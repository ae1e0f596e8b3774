/*
 * Logs this function's name as an error; -1 fails the post-action's staging with UPDT_EXIT_STAGE.
 */
#include "updater/placeholders/placeholder.h"

int UPDTStagePatch(const PATCH_VERSION_INFO *, int)
{
    UPDT_NOT_BUILT();
    return -1;
}
