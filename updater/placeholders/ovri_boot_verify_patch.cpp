/*
 * Logs this function's name as an error; -1 fails the recover-patch check.
 */
#include "updater/placeholders/placeholder.h"

int OVRIBootVerifyPatch(const char *)
{
    UPDT_NOT_BUILT();
    return -1;
}
