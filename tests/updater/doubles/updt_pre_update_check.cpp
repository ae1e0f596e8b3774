/*
 * Records the call with the updater-path and language globals, and returns word 0 of the answer,
 * or 0.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

int UPDTPreUpdateCheck(void)
{
    doubles::Call("UPDTPreUpdateCheck", std::string(gUpdaterPath) + " " + gLanguage);
    return static_cast<int>(doubles::Answer("UPDTPreUpdateCheck", 0, 0));
}
