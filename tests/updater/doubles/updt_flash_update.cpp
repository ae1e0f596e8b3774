#include "base/unique.h"
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

// Answer: exit status, state letter, rollback flag ("21 P 1"). Exit status 1
// is the step's own failure to open the patch directory: the handle goes.
UPDT_FAILURE UPDTFlashUpdate(int smallUpdate, ovri::UniqueFd &startDir)
{
    doubles::Call("UPDTFlashUpdate", std::to_string(smallUpdate) + " " + doubles::Cwd());
    UPDT_FAILURE outcome = {};
    outcome.exitStatus = static_cast<int>(doubles::Answer("UPDTFlashUpdate", 0, 0));
    outcome.state = doubles::AnswerText("UPDTFlashUpdate", 1, "P")[0];
    outcome.fRollback = doubles::Answer("UPDTFlashUpdate", 2, 0) != 0;
    if (outcome.exitStatus == 1) {
        startDir.reset();
    }
    return outcome;
}
