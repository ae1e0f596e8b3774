#include "tests/sandbox/database_fixtures.h"

#include <sstream>

namespace sandbox {

void installDatabase(Appliance &a, const std::string &script)
{
    a.makeDir(kDatabaseDir);
    a.makeDir("/var/services");
    a.symlink(kDatabaseDir, "/var/services/pgsql");
    a.copyIn(std::string(OVRI_STANDINS_DIR) + "/record-call", kDatabaseScriptDir + "/" + script, 0755);
    a.copyIn(std::string(OVRI_STANDINS_DIR) + "/pg_dumpall", "/usr/bin/pg_dumpall", 0755);
    a.makeDir("/etc/standins");
    a.makeDir("/var/log/standins");
}

void setInstalledBuild(Appliance &a, const std::string &build)
{
    static const char kVersion[] = "/etc.defaults/VERSION";
    // A missing VERSION file reads as empty, so the result holds only the buildnumber line.
    std::istringstream in(a.exists(kVersion) ? a.readFile(kVersion) : "");
    std::string out;
    for (std::string line; std::getline(in, line);) {
        // rfind at position 0 tests the prefix; every existing buildnumber line is dropped, so
        // repeats collapse into the one appended.
        if (line.rfind("buildnumber=", 0) != 0) {
            out += line + "\n";
        }
    }
    a.writeFile(kVersion, out + "buildnumber=\"" + build + "\"\n");
}

}  // namespace sandbox
