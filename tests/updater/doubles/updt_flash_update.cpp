#include <utility>

#include "base/unique.h"
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

// Answer: exit status, state letter, rollback flag ("21 P 1"). Exit status 1
// is the step's own failure to open the patch directory: the handle goes.
ovri::UniqueFd UPDTFlashUpdate(int smallUpdate, ovri::UniqueFd startDir, int *pGroupVerifyFailed,
                               UPDT_FAILURE *pOutcome)
{
    doubles::Call("UPDTFlashUpdate", std::to_string(smallUpdate) + " " + doubles::Cwd());
    *pGroupVerifyFailed = 0;
    pOutcome->exitStatus = static_cast<int>(doubles::Answer("UPDTFlashUpdate", 0, 0));
    pOutcome->state = doubles::AnswerText("UPDTFlashUpdate", 1, "P")[0];
    pOutcome->fRollback = doubles::Answer("UPDTFlashUpdate", 2, 0) != 0;
    if (pOutcome->exitStatus == 1) {
        startDir.reset();
    }
    return startDir;
}
