// appliance-sandbox: runs a scenario in a throwaway appliance and shows what
// happened. The demo (scripts/demo.sh) uses it:
//
//   appliance-sandbox --demo <updater-binary>
//
// builds a small patch folder on the appliance's volume around the given
// updater, shows its usage, then runs an upgrade with it while showing each
// new progress record, and finally the system log, the update log and the
// exit status.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "tests/sandbox/appliance.h"

namespace {

const char *kPatchDir = "/volume1/patch";

void section(const std::string &title)
{
    std::printf("\n== %s\n", title.c_str());
}

void printBlock(const std::string &text)
{
    if (text.empty()) {
        std::printf("   (empty)\n");
        return;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::printf("   %s\n", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

std::string severityName(int severity)
{
    static const char *names[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    return severity >= 0 && severity < 8 ? names[severity] : std::to_string(severity);
}

// The record as the user interface would show it: the blanks that pad it
// in place carry nothing.
std::string trimmedRecord(const std::string &raw)
{
    size_t end = raw.find_last_not_of(' ');
    return end == std::string::npos ? "" : raw.substr(0, end + 1);
}

// A key of the appliance's own version file, so that the patch fits it.
std::string keyOf(const std::string &file, const std::string &key)
{
    size_t at = file.find(key + "=");
    if (at == std::string::npos) {
        return "";
    }
    size_t start = at + key.size() + 1;
    std::string value = file.substr(start, file.find('\n', start) - start);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

int demo(const std::string &updater)
{
    sandbox::Appliance a;
    std::printf("== appliance ready (root %s)\n", a.hostPath("/").c_str());

    std::string system = a.readFile("/etc.defaults/VERSION");
    std::string unique = keyOf(a.readFile("/etc.defaults/ovriinfo.conf"), "unique");
    long build = std::stol(keyOf(system, "buildnumber"));
    a.makeDir(kPatchDir);
    a.copyIn(updater, std::string(kPatchDir) + "/updater", 0755);
    std::string version = "unique=\"" + unique +
                          "\"\n"
                          "majorversion=\"" + keyOf(system, "majorversion") +
                          "\"\n"
                          "minorversion=\"2\"\n"
                          "productversion=\"" + keyOf(system, "majorversion") +
                          ".2\"\n"
                          "buildphase=\"1\"\n"
                          "buildnumber=\"" + std::to_string(build + 100) +
                          "\"\n"
                          "extractsize=\"20480\"\n"
                          "packageextractsize=\"1024\"\n"
                          "indexdbextractsize=\"512\"\n"
                          "ovrihdpackimgextractsize=\"256\"\n";
    a.writeFile(std::string(kPatchDir) + "/VERSION", version);
    section("system /etc.defaults/VERSION");
    printBlock(system);
    section(std::string("patch ") + kPatchDir + "/VERSION");
    printBlock(version);

    section("updater -h");
    sandbox::RunOptions inPatch;
    inPatch.cwd = kPatchDir;
    auto help = a.run({std::string(kPatchDir) + "/updater", "-h"}, inPatch);
    printBlock(help.out + help.err);
    std::printf("   exit status %d\n", help.exitCode);

    section(std::string("upgrade run: ") + kPatchDir + "/updater (in " + kPatchDir + ")");
    std::string progressPath = a.hostPath("/tmp/update.progress");
    std::string last;
    auto showProgress = [&] {
        std::string now;
        if (FILE *fp = std::fopen(progressPath.c_str(), "re")) {
            char buf[64];
            size_t n = std::fread(buf, 1, sizeof buf, fp);
            std::fclose(fp);
            now = trimmedRecord(std::string(buf, n));
        }
        if (!now.empty() && now != last) {
            std::printf("   progress %s\n", now.c_str());
            std::fflush(stdout);
            last = now;
        }
    };
    // The run starts with the progress of the help call above, if any.
    a.remove("/tmp/update.progress");
    sandbox::RunOptions upgrade = inPatch;
    upgrade.onTick = showProgress;
    upgrade.tickMs = 50;
    upgrade.timeoutSeconds = 600;
    auto run = a.run({std::string(kPatchDir) + "/updater"}, upgrade);
    showProgress();
    if (!run.out.empty() || !run.err.empty()) {
        section("its output");
        printBlock(run.out + run.err);
    }

    section("system log");
    for (const auto &line : a.syslog()) {
        std::printf("   %-7s %s: %s\n", severityName(line.severity).c_str(), line.ident.c_str(), line.text.c_str());
    }
    section("/var/log/ovriupdate.log");
    printBlock(a.exists("/var/log/ovriupdate.log") ? a.readFile("/var/log/ovriupdate.log") : "");

    section("result");
    if (run.signal) {
        std::printf("   killed by signal %d\n", run.signal);
        return 1;
    }
    std::printf("   exit status %d\n", run.exitCode);
    return 0;
}

void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: appliance-sandbox --demo <updater-binary>\n"
                 "  Runs the updater in a throwaway appliance: its usage, then an upgrade\n"
                 "  run from a sample patch folder, with its progress, system log, update\n"
                 "  log and exit status. Needs root.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    std::string why = sandbox::isolateMounts();
    if (!why.empty()) {
        std::fprintf(stderr, "appliance-sandbox: %s\n", why.c_str());
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--demo") == 0) {
        if (access(argv[2], X_OK) != 0) {
            std::fprintf(stderr, "appliance-sandbox: %s is not an executable program\n", argv[2]);
            return 2;
        }
        try {
            return demo(argv[2]);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "appliance-sandbox: %s\n", e.what());
            return 1;
        }
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    usage(stderr);
    return 2;
}
