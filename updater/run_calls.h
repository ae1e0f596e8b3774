// The operations that main and the upgrade run call in the later steps of
// the updater; the run's own tests link doubles of them.
#pragma once

#include "ccc/ccc.h"
#include "updater/updater_analyze.h"  // the checks before anything is written
#include "updater/updater_boot.h"     // the boot images (and the recover patch's check)
#include "updater/updater_factory.h"  // the factory partition and the BIOS
#include "updater/updater_flash.h"    // writing the boot partitions, and undoing it
#include "updater/updater_hook.h"     // -k
#include "updater/updater_run_state.h"
#include "updater/updater_stage.h"    // the copy for System Migration, and the staging
#include "updater/updater_version.h"

// The steps that depend on the installed build; neither changes the run's
// outcome. A database dump at the finish, and the reset of an upgrade
// reason after a failure.
void UPDTDatabaseDump(void);
void UPDTUpgradeReasonReset(void);

// -p: 0, or 62 when there is a reason to stop or to inform the user.
int UPDTPreUpdateCheck(void);
