/*
 * Logs this function's name as an error; -1 makes -b exit with UPDT_EXIT_FLASH.
 */
#include "updater/placeholders/placeholder.h"

int UPDTBiosUpdate(void)
{
    UPDT_NOT_BUILT();
    return -1;
}
