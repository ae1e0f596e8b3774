/*
 * Reports, with root's ids held, whether the cluster info file sets runccc to yes.
 */
#include "base/file.h"
#include "ccc/ccc.h"
#include "ccc/internal/ccc_util.h"

int CCCIsRunning(void)
{
    ovri::ccc::RootCriticalSection asRoot;
    return OLIBCFileCheckKeyValue(ovri::ccc::kInfoConf, "runccc", "yes", 0) == 1 ? 1 : 0;
}
