/*
 * Reports, with root's ids held, whether the incompatible-upgrade marker file exists.
 */
#include "base/file.h"
#include "ccc/internal/ccc_util.h"

int CCCIsIncompatibleUpgrading(void)
{
    ovri::ccc::RootCriticalSection asRoot;
    return OLIBCFileExist(ovri::ccc::kIncompatibleUpgrading) == 1 ? 1 : 0;
}
