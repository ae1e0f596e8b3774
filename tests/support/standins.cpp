#include "tests/support/standins.h"

#include "tests/support/log_match.h"

namespace testsupport {

std::string StandIn(const std::string &script)
{
    return std::string(OVRI_STANDINS_DIR) + "/" + script;
}

void InstallStandIn(sandbox::Appliance &a, const std::string &script, const std::string &inside)
{
    a.copyIn(StandIn(script), inside, 0755);
}

void InstallRecorder(sandbox::Appliance &a, const std::string &inside, int status)
{
    InstallStandIn(a, "record-call", inside);
    // "/usr/bin/mount" gives "mount"; a path without a slash is used whole, since npos + 1 is 0.
    const std::string name = inside.substr(inside.rfind('/') + 1);
    a.writeFile("/etc/standins/" + name + ".status", std::to_string(status) + "\n");
}

std::vector<std::string> RecordedCalls(sandbox::Appliance &a, const std::string &name)
{
    const std::string path = "/var/log/standins/" + name + ".calls";
    return a.exists(path) ? logmatch::Lines(a.readFile(path)) : std::vector<std::string>{};
}

}  // namespace testsupport
