// The appliance's database as the updater's dump script finds it, for the
// tests of the dump at the end of an upgrade run: the link
// "/var/services/pgsql" to the database folder on the volume, the
// database's start and stop script and "/usr/bin/pg_dumpall", the last two
// stand-ins that record their calls (platform-standins/README.md).
#pragma once

#include <string>

#include "tests/sandbox/appliance.h"

namespace sandbox {

// The folder "/var/services/pgsql" leads to.
inline const std::string kDatabaseDir = "/volume1/@database/pgsql";
inline const std::string kDatabaseScriptDir = "/usr/ovri/etc.defaults/rc.sysv";

// Installs the database with its start and stop script under the given
// name ("S20pgsql.sh" or "pgsql.sh"); its calls are recorded in
// "/var/log/standins/<name>.calls" and it exits with the status in
// "/etc/standins/<name>.status".
void installDatabase(Appliance &a, const std::string &script = "S20pgsql.sh");

// Sets the key "buildnumber" of the installed system's "/etc.defaults/VERSION"
// to the text, keeping the other keys.
void setInstalledBuild(Appliance &a, const std::string &build);

}  // namespace sandbox
