// The platform stand-ins as the tests place them in an appliance: copied
// from the stand-ins folder to the path the code under test runs, told
// their exit status through a file, read back through the calls they
// recorded.
#pragma once

#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"

namespace testsupport {

// The host path of a script of the stand-ins folder.
std::string StandIn(const std::string &script);

// Places the stand-in script at the path inside the appliance, executable.
void InstallStandIn(sandbox::Appliance &a, const std::string &script, const std::string &inside);

// A program at the path that records each call in the calls of its name
// (RecordedCalls) and exits with the status (the record-call stand-in).
void InstallRecorder(sandbox::Appliance &a, const std::string &inside, int status = 0);

// The arguments each call of the record-call programs of that name gave,
// one line per call, oldest first; none when it was never called.
std::vector<std::string> RecordedCalls(sandbox::Appliance &a, const std::string &name);

}  // namespace testsupport
