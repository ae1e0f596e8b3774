#include <strings.h>

#include "base/file.h"
#include "base/internal/conf_util.h"

int OLIBCConfKeyIsYes(const char *szKey)
{
    if (szKey == nullptr) {
        return 0;
    }
    // Room for "yes" and a little more: anything longer is not a yes anyway.
    char szValue[5] = {};
    if (OLIBCFileGetKeyValue(ovri::conf::kInfoPath, szKey, szValue, sizeof(szValue), 0) < 0) {
        return 0;
    }
    return strcasecmp(szValue, "yes") == 0 ? 1 : 0;
}
