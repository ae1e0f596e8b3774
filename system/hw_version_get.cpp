#include <string.h>

#include "base/unique.h"
#include "base/proc.h"
#include "system/hw.h"

int OVRIHWVersionGet(char *szBuf, int cbBuf)
{
    if (szBuf == nullptr || cbBuf <= 0) {
        return -1;
    }
    ovri::UniqueFile file(fopen("/proc/sys/kernel/ovri_hw_version", "re"));
    if (!file) {
        return -1;
    }
    memset(szBuf, 0, cbBuf);
    if (OLIBCProcFgets(szBuf, cbBuf, file.get()) == nullptr) {
        return -1;
    }
    // The kernel's build suffix and the line end are not part of the model.
    if (char *suffix = strstr(szBuf, "-j")) {
        *suffix = '\0';
    }
    szBuf[strcspn(szBuf, "\n")] = '\0';
    return 0;
}
