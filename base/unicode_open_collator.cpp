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
    // ICU answers null whenever the open fails (no collation data); the
    // empty handle makes the next call try again.
    gCollator = ucol_open("", &status);
    if (!gCollator) {
        OLIBC_ERR_SET(OLIBC_ERR_OPEN);
    }
    return gCollator;
}
