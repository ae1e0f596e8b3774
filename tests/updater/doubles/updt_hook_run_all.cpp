/*
 * Records the call with its pre flag and returns word 0 of the answer, or 0.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

int UPDTHookRunAll(int isPre)
{
    doubles::Call("UPDTHookRunAll", std::to_string(isPre));
    return static_cast<int>(doubles::Answer("UPDTHookRunAll", 0, 0));
}
