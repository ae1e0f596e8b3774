// Stand-in bodies for steps of the updater that are not built yet: each one
// says so in the system log and answers with a failure, so that the product
// never reports a step done that it did not do.
#pragma once

#include <syslog.h>

#include "updater/run_calls.h"

#define UPDT_NOT_BUILT() syslog(LOG_ERR, "%s:%d %s is not built yet", OVRI_SRC_NAME, __LINE__, __func__)
