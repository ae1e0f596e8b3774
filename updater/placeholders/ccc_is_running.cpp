#include "updater/placeholders/placeholder.h"

int CCCIsRunning(void)
{
    UPDT_NOT_BUILT();
    // "No cluster" is the answer that asks nothing of a cluster.
    return 0;
}
