#include "base/file.h"
#include "base/internal/conf_util.h"
#include "base/log.h"

namespace {

constexpr char kDualHeadMarker[] = "/tmp/.dualhead";
constexpr char kNotDualHeadMarker[] = "/tmp/.not.dualhead";

int gDualHead = -1;

// The toucher makes only a new file, never through a planted link, and says
// why when it cannot. It also takes a regular file that already stands at the
// path for done, but one that root did not make is no marker: that is
// reported as well. The answer stands either way.
void MarkerCreate(const char *szPath)
{
    if (OLIBCFileTouch(szPath) != 0 || OLIBCFileIsRootMarker(szPath) != 1) {
        LOGE("Failed to touch '%s'", szPath);
    }
}

}  // namespace

// The answer outlives the process in its marker, so later processes skip the
// settings file.
int OLIBCConfSupportDualHead(void)
{
    if (gDualHead != -1) {
        return gDualHead;
    }
    if (OLIBCFileIsRootMarker(kDualHeadMarker)) {
        gDualHead = 1;
        return gDualHead;
    }
    if (OLIBCFileIsRootMarker(kNotDualHeadMarker)) {
        gDualHead = 0;
        return gDualHead;
    }
    if (OLIBCFileCheckKeyValue(ovri::conf::kInfoPath, "support_dual_head", "yes", 0) != 0) {
        MarkerCreate(kDualHeadMarker);
        gDualHead = 1;
    } else {
        MarkerCreate(kNotDualHeadMarker);
        gDualHead = 0;
    }
    return gDualHead;
}
