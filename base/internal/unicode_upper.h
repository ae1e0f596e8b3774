// UTF-8 to upper-cased UTF-16, shared by the upper-casing and the comparison.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <unicode/ustring.h>

#include "base/error.h"
#include "base/unique.h"
#include "base/string.h"

// Nothing here records an error: a record made in a header would name
// whichever source file included it, so the helpers hand their failure code
// to the caller, whose own record then names the operation that failed.

namespace ovri {

using UniqueUChars = std::unique_ptr<UChar, FreeDeleter>;

// A malloc'd array of cUnits units, or null when it cannot be had. ICU takes
// its capacities as int32_t: a count beyond that is treated as memory that
// cannot be had.
inline UChar *UnicodeAllocUnits(int64_t cUnits)
{
    if (cUnits > INT32_MAX) {
        return nullptr;
    }
    return static_cast<UChar *>(malloc(static_cast<size_t>(cUnits) * sizeof(UChar)));
}

// Converts sz to UTF-16 and upper-cases it into *pUpper by the root rules.
// Returns the upper-cased length in units, or -1 with *pCode the code for the
// caller to record; *pCode is 0 when OLIBCUnicodeUTF16StrUpper failed, as it
// has recorded its own failure.
inline int UnicodeUpperFromUTF8(const char *sz, UniqueUChars *pUpper, int *pCode)
{
    *pCode = 0;
    int64_t cbIn = static_cast<int64_t>(strlen(sz));
    UniqueUChars wide(UnicodeAllocUnits(2 * cbIn + 1));
    if (!wide) {
        *pCode = OLIBC_ERR_OUT_OF_MEMORY;
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t cchWide = 0;
    u_strFromUTF8(wide.get(), static_cast<int32_t>(2 * cbIn + 1), &cchWide, sz, -1, &status);
    if (U_FAILURE(status)) {
        *pCode = OLIBC_ERR_UNICODE;
        return -1;
    }
    int64_t cchUpper = 2 * static_cast<int64_t>(cchWide) + 1;
    UChar *upper = UnicodeAllocUnits(cchUpper);
    if (!upper) {
        *pCode = OLIBC_ERR_OUT_OF_MEMORY;
        return -1;
    }
    int m = OLIBCUnicodeUTF16StrUpper(wide.get(), &upper, static_cast<int>(cchUpper));
    // Whether it failed or not, upper is the buffer to free: a failed regrowth
    // leaves the old one in place.
    pUpper->reset(upper);
    return m;
}

}  // namespace ovri
