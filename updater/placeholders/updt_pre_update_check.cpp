#include "updater/placeholders/placeholder.h"

int UPDTPreUpdateCheck(void)
{
    UPDT_NOT_BUILT();
    // 62 tells the user interface not to go ahead.
    return 62;
}
