// An appliance for the questions that need neither a volume nor the
// platform's tools: quicker to make, and nothing there that a test did not
// put there itself.
#pragma once

#include "tests/sandbox/appliance.h"

namespace sandbox {

inline Options Bare()
{
    Options o;
    o.volumeBytes = 0;
    o.standIns = false;
    return o;
}

}  // namespace sandbox
