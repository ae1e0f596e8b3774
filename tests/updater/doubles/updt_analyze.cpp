/*
 * Records the install flag and the current folder. It fills the patch's four extract sizes from
 * answer words 1 to 4, which default to 1, 2, 3 and 4, and returns word 0, or 0.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

// Answer: the result, then the four extract sizes it fills in.
int UPDTAnalyze(int isNetInstall, PATCH_VERSION_INFO *pPatch)
{
    doubles::Call("UPDTAnalyze", std::to_string(isNetInstall) + " " + doubles::Cwd());
    pPatch->extractsize = doubles::Answer("UPDTAnalyze", 1, 1);
    pPatch->packageextractsize = doubles::Answer("UPDTAnalyze", 2, 2);
    pPatch->indexdbextractsize = doubles::Answer("UPDTAnalyze", 3, 3);
    pPatch->ovrihdpackimgextractsize = doubles::Answer("UPDTAnalyze", 4, 4);
    return static_cast<int>(doubles::Answer("UPDTAnalyze", 0, 0));
}
