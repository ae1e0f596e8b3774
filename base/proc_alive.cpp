#include <errno.h>
#include <signal.h>

#include "base/proc.h"

// EPERM still proves the process is there; it only belongs to someone else.
int OLIBCProcAlive(int pid) { return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0; }
