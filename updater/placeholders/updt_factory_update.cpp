/*
 * Logs an error, zeroes the verify flag when one is given, and returns 21 for -f.
 */
#include "updater/placeholders/placeholder.h"

int UPDTFactoryUpdate(int *pGroupVerifyFailed)
{
    UPDT_NOT_BUILT();
    if (pGroupVerifyFailed) {
        *pGroupVerifyFailed = 0;
    }
    return 21;
}
