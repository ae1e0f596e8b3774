#include "base/conf.h"
#include "base/file.h"
#include "system/hw.h"

int OVRIHAIsRunning(void)
{
    if (OLIBCFileIsRootMarker("/tmp/.ha.running")) {
        return 1;
    }
    if (OLIBCFileIsRootMarker("/tmp/.ha.not.running")) {
        return 0;
    }
    if (OLIBCFileCheckKeyValue(ovri::conf::kInfoPath, "support_ha", "yes", 0) &&
        OLIBCFileCheckKeyValue("/etc/ovriinfo.conf", "runha", "yes", 0)) {
        return 1;
    }
    // Remembered for later calls. The toucher makes only a new file, so
    // whatever else already stands at that name is neither followed nor
    // replaced, and it logs why when it cannot make the marker.
    OLIBCFileTouch("/tmp/.ha.not.running");
    return 0;
}
