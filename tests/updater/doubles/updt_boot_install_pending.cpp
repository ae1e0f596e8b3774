/*
 * Returns word 0 of the answer, or 0, and leaves no line in calls.log.
 */
#include "tests/updater/doubles/double.h"
#include "updater/run_calls.h"

int UPDTBootInstallPending(void)
{
    return static_cast<int>(doubles::Answer("UPDTBootInstallPending", 0, 0));
}
