#include "base/proc.h"
#include "base/proc_owner.h"

// Wraps the spawned id in a Child, which a failed spawn's -1 leaves empty.
ovri::proc::Child ovri::proc::SpawnOut(const char *szPath, int flags, const char *const rgszArgv[], int fdOut)
{
    return Child(OLIBCProcSpawnOut(szPath, flags, rgszArgv, fdOut));
}
