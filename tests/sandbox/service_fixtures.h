// Services for the appliance sandbox: the three layer folders of the service
// configuration with a set of small services in them, as the system would
// hold them, for the tests of the configuration and of the upgrade run's
// reset of the upgrade reason.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"

namespace sandbox {

inline const std::string kServiceDefaultDir = "/usr/ovri/etc/ovriservice.d";
inline const std::string kServiceOverrideDir = "/usr/ovri/etc/ovriservice.override";
inline const std::string kServiceRuntimeDir = "/run/ovriservice/service";

// A service's files; an empty text means no file in that layer.
struct ServiceFiles {
    std::string name;
    std::string defaultText;
    std::string overrideText;
    std::string runtimeText;
};

// The text of a default file that passes validation: the members the rules
// require, then the given further members (JSON members without braces).
std::string validDefault(const std::string &members = "");

// The fixture services:
// - "web-server": valid, no package, "qor-upgrade" in its default custom list;
// - "pkg-runtime", "pkg-default", "pkg-override": packages ("is_package"
//   "yes") with "qor-upgrade" in the custom list of the run-time, the
//   default or the override layer; the last also has a run-time file of its own;
// - "pkg-array-override": a package whose override file holds a JSON array,
//   with "qor-upgrade" in its run-time file;
// - "pkg-clean": a package without "qor-upgrade";
// - "app-almost": "is_package" "Yes", which makes no package, with "qor-upgrade";
// - "bad-..." : invalid default files, one for each kind of fault the rules
//   refuse, each a package with "qor-upgrade" in its run-time file.
const std::vector<ServiceFiles> &fixtureServices();

// Writes the services' files into the layer folders (made as needed).
void installServices(Appliance &a, const std::vector<ServiceFiles> &services);
void installFixtureServices(Appliance &a);

// Every regular file below the three layer folders, by path inside the
// appliance, with its bytes.
std::map<std::string, std::string> serviceLayerFiles(Appliance &a);

}  // namespace sandbox
