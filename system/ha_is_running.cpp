#include <fcntl.h>

#include "base/file.h"
#include "base/internal/unique.h"
#include "system/hw.h"
#include "system/internal/hw_marker.h"

int OVRIHAIsRunning(void)
{
    if (ovri::hw::RootMarkerExists("/tmp/.ha.running")) {
        return 1;
    }
    if (ovri::hw::RootMarkerExists("/tmp/.ha.not.running")) {
        return 0;
    }
    if (OLIBCFileCheckKeyValue("/etc.defaults/ovriinfo.conf", "support_ha", "yes", 0) &&
        OLIBCFileCheckKeyValue("/etc/ovriinfo.conf", "runha", "yes", 0)) {
        return 1;
    }
    // Remembered for later calls; whatever else already stands at that name
    // is neither followed nor replaced.
    ovri::UniqueFd marker(
        open("/tmp/.ha.not.running", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return 0;
}
