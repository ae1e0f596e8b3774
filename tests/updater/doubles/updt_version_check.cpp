/*
 * Records both build numbers and both flags, and returns word 0 of the answer, or 0. Only a
 * nonzero result writes to *pErr: word 1 of the answer, or 10 by default. When the result is 0,
 * *pErr is left as the caller set it.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

// Answer: the result and the error code written on failure.
int UPDTVersionCheck(const SYSTEM_VERSION_INFO *pSystem, const PATCH_VERSION_INFO *pPatch, int isNetInstall,
                     int onDisk, int *pErr)
{
    doubles::Call("UPDTVersionCheck", std::to_string(pSystem->buildnumber) + " " +
                                          std::to_string(pPatch->buildnumber) + " " +
                                          std::to_string(isNetInstall) + " " + std::to_string(onDisk));
    int rc = static_cast<int>(doubles::Answer("UPDTVersionCheck", 0, 0));
    if (rc != 0) {
        *pErr = static_cast<int>(doubles::Answer("UPDTVersionCheck", 1, 10));
    }
    return rc;
}
