/*
 * Picks a release string for the running system: version thresholds in rising order, then, past
 * version 499, a build-number threshold.
 */
#include "updater/updater_analyze.h"

const char *UPDTFloorRelease(const SYSTEM_VERSION_INFO *pSystem)
{
    if (pSystem->version <= 200) {
        return "2.1";
    }
    if (pSystem->version <= 402) {
        return "4.3";
    }
    if (pSystem->version <= 499) {
        return "5.0";
    }
    if (pSystem->buildnumber <= 5564) {
        return "5.2-5565";
    }
    return "6.0-7321";
}
