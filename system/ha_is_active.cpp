/*
 * Gives 1 only when HA runs and the active-role marker passes.
 */
#include "base/file.h"
#include "system/hw.h"

int OVRIHAIsActive(void)
{
    return OVRIHAIsRunning() == 1 && OLIBCFileIsRootMarker("/tmp/ha_role_active") ? 1 : 0;
}
