#include "system/hw.h"
#include "system/internal/hw_marker.h"

int OVRIHAIsActive(void)
{
    return OVRIHAIsRunning() == 1 && ovri::hw::RootMarkerExists("/tmp/ha_role_active") ? 1 : 0;
}
