#include "updater/placeholders/placeholder.h"

int UPDTAnalyze(int, PATCH_VERSION_INFO *)
{
    UPDT_NOT_BUILT();
    // Without the analysis nothing is known of the patch: refuse it as unusable.
    return 7;
}
