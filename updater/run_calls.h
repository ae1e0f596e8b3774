// The operations that main and the upgrade run call in the later steps of
// the updater; the run's own tests link doubles of them.
#pragma once

#include "updater/updater.h"
#include "updater/updater_factory.h"
#include "ccc/ccc.h"
#include "updater/updater_version.h"

// Pre-flight analysis.
#include "updater/updater_analyze.h"

// Flash step and its rollback.
#include "updater/updater_flash.h"

// Post-action staging and System-Migration backup.
#include "updater/updater_stage.h"

// Build-specific finishing steps; neither changes the run's outcome.
void UPDTDatabaseDump(void);
void UPDTUpgradeReasonReset(void);

// Boot images (OVRIBootVerifyPatch for the recover-patch check).
#include "updater/updater_boot.h"

// Factory partition and BIOS: updater/updater_factory.h.

// Pre-update check (-p): 0, or 62 when there is a reason to stop or inform.
int UPDTPreUpdateCheck(void);

// Update hooks (-k).
#include "updater/updater_hook.h"
