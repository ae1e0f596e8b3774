// Cluster upgrade coordination: what an update must do first when this
// appliance is a host of a virtualization cluster. The cluster's own tools do
// the work; this code chooses which one runs and reads what its exit status
// means to the updater. Uses the base library only.
//
// Callers ask CCCIsRunning first, and only on 1 go on to
// CCCHostUpgradePrepare (before an update) or CCCUpgradePrepareRollback
// (after it). None of these records an error code.
#pragma once

#include "base/base.h"

// 1 when the cluster runs on this host, else 0 (also when its configuration
// cannot be read).
int CCCIsRunning(void);

// Readies the cluster for the update:
//   0   compatible and the guests' shutdown was tried, or incompatible and
//       the prepare program exited with 0;
//   1   the cluster is already in an incompatible upgrade, nothing was done;
//   4   incompatible, and no prepare program is installed or it could not
//       be run;
//   -1  the compatibility could not be determined;
//   any other: the prepare program's own non-zero exit status (1 to 255; an
//       exit status of 1 or 4 reads like the rows above).
int CCCHostUpgradePrepare(void);

// Undoes the preparation: 0 when the cluster tool ran, whatever its exit
// status; -1 when it is missing or could not be run.
int CCCUpgradePrepareRollback(void);
