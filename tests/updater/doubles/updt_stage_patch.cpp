/*
 * Records the patch's four extract sizes and the decompress flag, so a test can compare them with
 * what the UPDTAnalyze double's answer set. It returns word 0 of the answer, or 0.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

int UPDTStagePatch(const PATCH_VERSION_INFO *pPatch, int fDecompress)
{
    doubles::Call("UPDTStagePatch", std::to_string(pPatch->extractsize) + " " +
                                        std::to_string(pPatch->packageextractsize) + " " +
                                        std::to_string(pPatch->indexdbextractsize) + " " +
                                        std::to_string(pPatch->ovrihdpackimgextractsize) + " " +
                                        std::to_string(fDecompress));
    return static_cast<int>(doubles::Answer("UPDTStagePatch", 0, 0));
}
