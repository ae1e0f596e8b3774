#include <string.h>

#include "base/file.h"
#include "base/internal/conf_util.h"

namespace {
ovri::conf::Cached gSupportUart2;
}

// Unlike the other capability keys this one is compared with case: only
// "yes" enables the second serial line, "YES" does not.
int OLIBCConfSupportUart2(void)
{
    if (gSupportUart2.asked) {
        return gSupportUart2.answer;
    }
    gSupportUart2.asked = true;
    char szValue[512] = {};
    if (OLIBCFileGetKeyValue(ovri::conf::kInfoPath, "supportuart2", szValue, sizeof(szValue), 0) > 0 &&
        strcmp(szValue, "yes") == 0) {
        gSupportUart2.answer = 1;
    }
    return gSupportUart2.answer;
}
