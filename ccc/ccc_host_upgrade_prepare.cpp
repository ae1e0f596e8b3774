#include <algorithm>
#include <iterator>

#include "base/file.h"
#include "base/proc.h"
#include "ccc/ccc.h"
#include "ccc/internal/ccc_util.h"

namespace {

// The cluster takes an incompatible build only after its own preparation:
// the system's copy of the prepare program first, then the package's, then
// the cluster tool itself.
int PrepareIncompatible()
{
    using namespace ovri::ccc;
    LOGE("New version QOR is INCOMPATIBLE");
    static constexpr struct {
        const char *szPath;
        const char *szArg;
    } kChoices[] = {
        {kSystemPrepare, nullptr},
        {kPackagePrepare, nullptr},
        {kCccTool, "--qor-upgrade-prepare"},
    };
    const auto *choice = std::find_if(std::begin(kChoices), std::end(kChoices),
                                      [](const auto &c) { return OLIBCFileExist(c.szPath) == 1; });
    if (choice == std::end(kChoices)) {
        LOGE("Failed to find upgrade prepare binary");
        LOGE("CCC upgrade prepare failed");
        return 4;
    }
    int rc = OLIBCProcExec(choice->szPath, choice->szArg, nullptr, nullptr, nullptr);
    if (rc < 0) {
        LOGE("CCC upgrade prepare failed");
        return 4;
    }
    if (rc > 0) {
        LOGE("CCC upgrade prepare result[%d]", rc);
        return rc;
    }
    LOGE("CCC upgrade prepare success");
    return 0;
}

// A compatible build only needs the guests of this host stopped; the update
// goes on whether or not they could be.
void ShutdownGuests()
{
    using namespace ovri::ccc;
    LOGE("New version QOR is compatible with current cluster");
    LOGE("Start to shutdown guests before upgrading");
    if (!OLIBCFileExist(kGuestTool)) {
        LOGE("Failed to exec %s, file not exist", kGuestTool);
        return;
    }
    if (OLIBCProcExec(kGuestTool, "-S", nullptr, nullptr, nullptr) < 0) {
        LOGE("Failed to shutdown guests before upgrading");
    }
}

}  // namespace

int CCCHostUpgradePrepare(void)
{
    using namespace ovri::ccc;
    LOGE("CCC host upgrade preparing...");
    if (CCCIsIncompatibleUpgrading() == 1) {
        LOGE("Cluster is already under incompatible upgrading...");
        return 1;
    }
    int compatibility = CCCCompatibilityCheck();
    if (OLIBCFileIsRootMarker(kForceIncompatible) || compatibility == 2) {
        int rc = PrepareIncompatible();
        if (rc != 0) {
            return rc;
        }
    } else if (compatibility == 0) {
        ShutdownGuests();
    } else {
        LOGE("Failed to check compatible version");
        return -1;
    }
    // Prepared: the cluster must not run its start-up initialisation again
    // when this host comes back on the new build.
    if (OLIBCFileExist(kCccTool)) {
        OLIBCProcExec(kCccTool, "--bootup-init-flag-remove", nullptr, nullptr, nullptr);
    }
    return 0;
}
