#include <strings.h>

#include "base/error.h"
#include "base/file.h"
#include "base/log.h"

int OLIBCFileCheckKeyValue(const char *szPath, const char *szKey, const char *szExpected, int fDefault)
{
    if (!szPath || !szKey || !szExpected) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    char szValue[512] = {};
    int rc = OLIBCFileGetKeyValue(szPath, szKey, szValue, sizeof szValue, 0);
    if (rc == -1) {
        // A file that cannot be read is not a missing key: the default is
        // for settings left out, not for settings that cannot be known.
        LOGD("OLIBCFileGetKeyValue(%s) failed " OLIBC_ERR_FMT,
             szKey, OLIBC_ERR_ARGS);
        return 0;
    }
    if (rc == 0) {
        return fDefault;
    }
    return strcasecmp(szValue, szExpected) == 0 ? 1 : 0;
}
