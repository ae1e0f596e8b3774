#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include "base/file.h"
#include "base/internal/conf_util.h"
#include "base/internal/unique.h"

namespace {

constexpr char kDualHeadMarker[] = "/tmp/.dualhead";
constexpr char kNotDualHeadMarker[] = "/tmp/.not.dualhead";

int gDualHead = -1;

// Anyone may write to /tmp: a marker counts only when root made it, and a
// link planted there is never followed.
bool MarkerPresent(const char *szPath)
{
    struct stat st;
    return lstat(szPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
}

// Only a new file is made: whatever already stands at the path is either a
// marker we did not believe or something planted, and is not ours to follow.
void MarkerCreate(const char *szPath)
{
    ovri::UniqueFd fd(open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        syslog(LOG_ERR, "%s:%d Failed to touch '%s'", OVRI_SRC_NAME, __LINE__, szPath);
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
    if (MarkerPresent(kDualHeadMarker)) {
        gDualHead = 1;
        return gDualHead;
    }
    if (MarkerPresent(kNotDualHeadMarker)) {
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
