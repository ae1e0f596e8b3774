/*
 * Provides service configuration fixtures for the sandbox: default file text that passes the
 * rules, a fixed table of services that are valid, almost packages or invalid, and helpers to
 * install them or read them back. installServices writes a service's texts into the default,
 * override and run-time layer folders and skips empty texts. serviceLayerFiles collects every
 * regular file under those folders by appliance path, so a test can compare them before and after
 * a run.
 */
#include "tests/sandbox/service_fixtures.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sandbox {

// With no members this gives an object with only "auto_start" and "init_job_map". Given members
// follow after a comma on their own line, so validDefault(kPackage) also marks the service as a
// package.
std::string validDefault(const std::string &members)
{
    std::string text = "{\n  \"auto_start\": \"yes\",\n  \"init_job_map\": { \"upstart\": [ \"job\" ] }";
    if (!members.empty()) {
        text += ",\n  " + members;
    }
    return text + "\n}\n";
}

namespace {

const char kPackage[] = "\"is_package\": \"yes\"";

// An invalid default file that would otherwise be a package with the reason.
ServiceFiles Bad(const std::string &name, const std::string &defaultText)
{
    // No override file, and a run-time file that names "qor-upgrade", so each bad default differs
    // from a valid package only in its default text.
    return {name, defaultText, "", "{ \"custom\": [ \"qor-upgrade\" ] }\n"};
}

}  // namespace

const std::vector<ServiceFiles> &fixtureServices()
{
    // Built once on first call and returned by reference, so every caller sees the same table in
    // the same order.
    static const std::vector<ServiceFiles> services = {
        {"web-server", validDefault("\"custom\": [ \"qor-upgrade\" ]"), "", ""},
        {"pkg-runtime", validDefault(kPackage), "", "{ \"custom\": [ \"qor-upgrade\" ] }\n"},
        {"pkg-default", validDefault(std::string(kPackage) + ", \"custom\": [ \"qor-upgrade\", \"media-index\" ]"), "",
         ""},
        {"pkg-override", validDefault(kPackage), "{ \"custom\": [ \"share-sync\", \"qor-upgrade\" ] }\n",
         "{ \"pause\": \"yes\" }\n"},
        {"pkg-array-override", validDefault(kPackage), "[ \"not\", \"an\", \"object\" ]\n",
         "{ \"custom\": [ \"qor-upgrade\", \"photo-thumb\" ] }\n"},
        {"pkg-clean", validDefault(kPackage), "", "{ \"custom\": [ \"media-index\" ] }\n"},
        {"app-almost", validDefault("\"is_package\": \"Yes\""), "", "{ \"custom\": [ \"qor-upgrade\" ] }\n"},
        Bad("bad-no-auto-start", "{ \"is_package\": \"yes\", \"init_job_map\": { \"upstart\": [ \"job\" ] } }\n"),
        Bad("bad-auto-start-type",
            "{ \"is_package\": \"yes\", \"auto_start\": true, \"init_job_map\": { \"upstart\": [ \"job\" ] } }\n"),
        Bad("bad-no-upstart", "{ \"is_package\": \"yes\", \"auto_start\": \"yes\", \"init_job_map\": { } }\n"),
        Bad("bad-empty-upstart",
            "{ \"is_package\": \"yes\", \"auto_start\": \"yes\", \"init_job_map\": { \"upstart\": [ ] } }\n"),
        Bad("bad-empty-sysv", "{ \"is_package\": \"yes\", \"auto_start\": \"yes\", "
                              "\"init_job_map\": { \"upstart\": [ \"job\" ], \"sysv\": [ ] } }\n"),
        Bad("bad-resource-array", validDefault(std::string(kPackage) + ", \"required_resource\": [ ]")),
        Bad("bad-top-array", "[ { \"is_package\": \"yes\", \"auto_start\": \"yes\" } ]\n"),
        Bad("bad-not-json", "is_package = yes\nauto_start = yes\n"),
    };
    return services;
}

void installServices(Appliance &a, const std::vector<ServiceFiles> &services)
{
    // All three folders are made even when the list is empty or a layer has no file.
    for (const std::string &dir : {kServiceDefaultDir, kServiceOverrideDir, kServiceRuntimeDir}) {
        a.makeDir(dir);
    }
    for (const ServiceFiles &s : services) {
        // References to the folder names and texts avoid copying the texts for each service.
        const std::pair<const std::string &, const std::string &> layers[] = {
            {kServiceDefaultDir, s.defaultText}, {kServiceOverrideDir, s.overrideText}, {kServiceRuntimeDir, s.runtimeText}};
        for (const auto &[dir, text] : layers) {
            if (!text.empty()) {
                // An empty text writes nothing, so a missing layer file and an empty one cannot be
                // told apart in a fixture.
                a.writeFile(dir + "/" + s.name + ".cfg", text);
            }
        }
    }
}

void installFixtureServices(Appliance &a)
{
    installServices(a, fixtureServices());
}

std::map<std::string, std::string> serviceLayerFiles(Appliance &a)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    for (const std::string &dir : {kServiceDefaultDir, kServiceOverrideDir, kServiceRuntimeDir}) {
        const fs::path host = a.hostPath(dir);
        std::error_code ec;
        // A missing folder, a folder reached through a symlink, or a status error skips the layer
        // instead of throwing.
        if (!fs::is_directory(fs::symlink_status(host, ec))) {
            continue;
        }
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(host)) {
            // is_regular_file follows symlinks, so links to files are left out by the second test.
            if (!e.is_regular_file() || e.is_symlink()) {
                continue;
            }
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            // Keys are appliance paths, so the map can be compared with one taken at another time
            // in any order.
            files[dir + "/" + fs::relative(e.path(), host).string()] = bytes.str();
        }
    }
    return files;
}

}  // namespace sandbox
