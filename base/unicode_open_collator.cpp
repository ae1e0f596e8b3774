#include <unicode/ucol.h>

#include "base/error.h"
#include "base/string.h"

namespace {
// Opened once and kept for the life of the process: opening reads the
// collation data, too costly for every comparison of a sorted list.
UCollator *gCollator = nullptr;
}  // namespace

UCollator *OLIBCUnicodeOpenCollator(void)
{
    if (gCollator) {
        return gCollator;
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollator *coll = ucol_open("", &status);
    if (U_FAILURE(status) && coll) {
        ucol_close(coll);
        coll = nullptr;
    }
    // A failed open leaves the handle empty, so the next call tries again.
    gCollator = coll;
    if (!gCollator) {
        OLIBC_ERR_SET(OLIBC_ERR_OPEN);
    }
    return gCollator;
}
