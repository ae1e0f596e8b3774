/*
 * Logs this function's name as an error; main returns the -1 as the -k exit status.
 */
#include "updater/placeholders/placeholder.h"

int UPDTHookRunAll(int)
{
    UPDT_NOT_BUILT();
    return -1;
}
