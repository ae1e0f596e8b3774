/*
 * Checks the running build against the compatibility floor; a result of 1 means one of the two
 * values could not be read.
 */
#include "ccc/internal/ccc_util.h"

int CCCCompatibilityCheck(void)
{
    int build = 0;
    int smallfix = 0;
    int floorBuild = 0;
    int floorSmallfix = 0;
    if (CCCSystemBuildGet(&build, &smallfix) != 0 || CCCCompatibilityRecordGet(&floorBuild, &floorSmallfix) != 0) {
        return 1;
    }
    if (build != floorBuild) {
        return build < floorBuild ? 2 : 0;
    }
    // When the builds are equal, the small fix decides, and a tie counts as compatible.
    return smallfix < floorSmallfix ? 2 : 0;
}
