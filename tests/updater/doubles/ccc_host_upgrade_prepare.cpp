/*
 * Test double for CCCHostUpgradePrepare: it logs the call, then returns word 0 of its answer, or
 * 0.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

int CCCHostUpgradePrepare(void)
{
    doubles::Call("CCCHostUpgradePrepare");
    return static_cast<int>(doubles::Answer("CCCHostUpgradePrepare", 0, 0));
}
