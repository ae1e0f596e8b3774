/*
 * Test double for CCCIsRunning: it records the call and returns word 0 of its answer, or 0.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

int CCCIsRunning(void)
{
    doubles::Call("CCCIsRunning");
    return static_cast<int>(doubles::Answer("CCCIsRunning", 0, 0));
}
