// appliance-sandbox: runs a scenario in a throwaway appliance and shows what
// happened. The demo (scripts/demo.sh) uses it:
//
//   appliance-sandbox --demo <updater-binary>
//
// builds the installed system's boot and system partitions and a sample
// patch around the given updater, shows its usage, then runs a complete
// upgrade with it while showing each new progress record, and finally the
// system log, the update log, what changed on the boot partitions and the
// volume, the recover patch check and the exit status. The benchmark
// (scripts/benchmark.sh) uses
//
//   appliance-sandbox --benchmark <updater-binary> [system-MiB [boot-MiB]]
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/sample_patch.h"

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

// A short fingerprint of a file's bytes, to see what changed.
std::string fingerprint(const std::string &bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h = (h ^ c) * 1099511628211ull;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

using Files = std::vector<sandbox::DeviceFile>;

void showFiles(const Files &files)
{
    for (const auto &f : files) {
        std::printf("   %-36s %10zu bytes  %s\n", f.path.c_str(), f.bytes.size(), fingerprint(f.bytes).c_str());
    }
}

// What a run changed on a partition: files added, removed and rewritten.
void showChanges(const Files &before, const Files &after)
{
    bool any = false;
    for (const auto &a : after) {
        auto was = std::find_if(before.begin(), before.end(), [&](const auto &b) { return b.path == a.path; });
        if (was == before.end()) {
            std::printf("   added     %-32s %10zu bytes  %s\n", a.path.c_str(), a.bytes.size(), fingerprint(a.bytes).c_str());
            any = true;
        } else if (was->bytes != a.bytes) {
            std::printf("   rewritten %-32s %10zu bytes  %s (was %s)\n", a.path.c_str(), a.bytes.size(),
                        fingerprint(a.bytes).c_str(), fingerprint(was->bytes).c_str());
            any = true;
        }
    }
    for (const auto &b : before) {
        if (std::none_of(after.begin(), after.end(), [&](const auto &a) { return a.path == b.path; })) {
            std::printf("   removed   %s\n", b.path.c_str());
            any = true;
        }
    }
    if (!any) {
        std::printf("   (no change)\n");
    }
}

// A folder inside the appliance, listed by a run of its own.
std::string listing(sandbox::Appliance &a, const std::string &dir)
{
    auto r = a.run({"/bin/ls", "-lAR", "--time-style=+", dir});
    return r.out + r.err;
}

int demo(const std::string &updater)
{
    sandbox::Appliance a;
    std::printf("== appliance ready (root %s)\n", a.hostPath("/").c_str());

    section("installed system: boot partitions /dev/ovriboot1 and /dev/ovriboot2, system partition /dev/md0");
    sandbox::UpgradeDisksSpec disks;
    disks.i211Tools = true;
    sandbox::addUpgradeDisks(a, disks);
    sandbox::SamplePatchSpec spec;
    spec.dir = kPatchDir;
    spec.updater = updater;
    spec.kernelBytes = 2u << 20;
    spec.ramdiskBytes = 3u << 20;
    spec.systemBytes = 24u << 20;
    sandbox::makeSamplePatch(a, spec);
    const Files boot1Before = sandbox::deviceFiles(a, "/dev/ovriboot1");
    const Files boot2Before = sandbox::deviceFiles(a, "/dev/ovriboot2");
    std::printf("   /dev/ovriboot1 (factory partition):\n");
    showFiles(boot1Before);
    std::printf("   /dev/ovriboot2:\n");
    showFiles(boot2Before);

    section("system /etc.defaults/VERSION");
    printBlock(a.readFile("/etc.defaults/VERSION"));
    section(std::string("sample patch ") + kPatchDir);
    printBlock(listing(a, kPatchDir));
    section(std::string("patch ") + kPatchDir + "/VERSION");
    printBlock(a.readFile(std::string(kPatchDir) + "/VERSION"));
    section(std::string("patch ") + kPatchDir + "/checksum.ovri");
    printBlock(a.readFile(std::string(kPatchDir) + "/checksum.ovri"));

    section("updater -h");
    sandbox::RunOptions inPatch;
    inPatch.cwd = kPatchDir;
    auto help = a.run({std::string(kPatchDir) + "/updater", "-h"}, inPatch);
    printBlock(help.out + help.err);
    std::printf("   exit status %d\n", help.exitCode);

    section(std::string("upgrade run: ") + kPatchDir + "/updater (in " + kPatchDir +
            "), progress as the user interface reads it");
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
    upgrade.tickMs = 2;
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

    section("what changed on /dev/ovriboot1 (factory partition)");
    showChanges(boot1Before, sandbox::deviceFiles(a, "/dev/ovriboot1"));
    section("what changed on /dev/ovriboot2");
    showChanges(boot2Before, sandbox::deviceFiles(a, "/dev/ovriboot2"));
    section("the BIOS flash tool and its modules were called with");
    for (const char *calls : {sandbox::kFlashToolCalls, "/var/log/standins/insmod.calls",
                              "/var/log/standins/rmmod.calls"}) {
        std::printf("   %s:\n", calls);
        printBlock(a.exists(calls) ? a.readFile(calls) : "");
    }
    section("the volume /volume1 (the patch folder aside)");
    for (const char *name : {"OvriUpgrade.tar", "OvriUpgrade.tar.gz", "OvriUpgradePackages", "OvriUpgradeIndexdb.txz",
                             "OvriUpgradeOvrihdpackImg.txz", "checksum.ovri", "ovrib@ckup"}) {
        std::string path = std::string("/volume1/") + name;
        if (a.exists(path)) {
            printBlock(listing(a, path));
        } else {
            std::printf("   %s: absent\n", path.c_str());
        }
    }
    if (a.exists("/volume1/checksum.ovri")) {
        section("/volume1/checksum.ovri");
        printBlock(a.readFile("/volume1/checksum.ovri"));
    }

    section("recover patch on the system partition: updater -a /mnt/sys");
    a.mountDevice("/dev/md0", "/mnt/sys", "ext2", true);
    printBlock(listing(a, "/mnt/sys/.ovri/patch"));
    auto recover = a.run({std::string(kPatchDir) + "/updater", "-a", "/mnt/sys"});
    std::printf("   exit status %d\n", recover.exitCode);

    section("result");
    if (run.signal) {
        std::printf("   killed by signal %d\n", run.signal);
        return 1;
    }
    std::printf("   upgrade run: exit status %d, last progress %s\n", run.exitCode, last.c_str());
    return run.exitCode == 0 ? 0 : 1;
}

double secondsOf(const std::function<void()> &work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times an upgrade run of a realistic patch against the same data work done
// directly by the tools in the same appliance: the system image's
// decompression, the boot images written, read back and summed, the copies
// kept on the system partition, and the staged image summed.
int benchmark(const std::string &updater, uint64_t systemMiB, uint64_t bootMiB)
{
    sandbox::Options options;
    options.volumeBytes = (systemMiB * 4 + bootMiB * 8 + 256) << 20;
    sandbox::Appliance a(options);
    sandbox::UpgradeDisksSpec disks;
    disks.bootBytes = (bootMiB * 3 + 32) << 20;
    disks.systemBytes = (systemMiB + bootMiB * 3 + 128) << 20;
    sandbox::addUpgradeDisks(a, disks);
    a.addLoopDevice("/dev/benchboot", disks.bootBytes, "ext2");
    sandbox::SamplePatchSpec spec;
    spec.dir = kPatchDir;
    spec.updater = updater;
    spec.kernelBytes = bootMiB << 20;
    spec.ramdiskBytes = bootMiB << 20;
    spec.systemBytes = systemMiB << 20;
    std::printf("building the sample patch: system image %llu MiB, boot images %llu MiB each ...\n",
                static_cast<unsigned long long>(systemMiB), static_cast<unsigned long long>(bootMiB));
    std::fflush(stdout);
    sandbox::SamplePatch patch = sandbox::makeSamplePatch(a, spec);

    const std::string tools =
        "set -e\n"
        "cd /volume1/patch\n"
        "mkdir -p /mnt/b /mnt/s /volume1/bench\n"
        "/usr/bin/xz -dc hda1.tgz > /volume1/bench/OvriUpgrade.tar\n"
        "mount /dev/benchboot /mnt/b\n"
        "cp -f zImage rd.gz grub_cksum.ovri /mnt/b/\n"
        "sync\n"
        "umount /mnt/b\n"
        "mount /dev/benchboot /mnt/b\n"
        "/usr/bin/cksum -o 3 /mnt/b/zImage /mnt/b/rd.gz /mnt/b/grub_cksum.ovri > /dev/null\n"
        "umount /mnt/b\n"
        "mount /dev/md0 /mnt/s\n"
        "mkdir -p /mnt/s/bench\n"
        "cp -f updater zImage rd.gz grub_cksum.ovri VERSION /mnt/s/bench/\n"
        "umount /mnt/s\n"
        "cd /volume1/bench && /usr/bin/cksum -o 3 OvriUpgrade.tar > /dev/null\n"
        "rm -rf /volume1/bench\n";
    sandbox::RunResult direct;
    double toolsSeconds = secondsOf([&] { direct = a.run({"/bin/sh", "-c", tools}); });
    if (direct.exitCode != 0) {
        std::fprintf(stderr, "appliance-sandbox: the tools' work failed: %s\n", direct.err.c_str());
        return 1;
    }
    sandbox::RunOptions inPatch;
    inPatch.cwd = kPatchDir;
    inPatch.timeoutSeconds = 1800;
    sandbox::RunResult run;
    double runSeconds = secondsOf([&] { run = a.run({std::string(kPatchDir) + "/updater"}, inPatch); });
    if (run.exitCode != 0) {
        std::fprintf(stderr, "appliance-sandbox: the upgrade run ended with %d\n", run.exitCode);
        for (const auto &line : a.syslog()) {
            std::fprintf(stderr, "   %s\n", line.text.c_str());
        }
        return 1;
    }
    // The run waits 5 seconds before it reads the second boot partition
    // back; the tools have no such wait.
    const double wait = 5.0;
    std::printf("system image %llu MiB decompressed (%llu bytes staged), boot images 2 x %llu MiB\n",
                static_cast<unsigned long long>(systemMiB), static_cast<unsigned long long>(patch.systemImageBytes),
                static_cast<unsigned long long>(bootMiB));
    std::printf("tools directly:     %8.2f s\n", toolsSeconds);
    std::printf("updater run:        %8.2f s (of which %.0f s the fixed wait before the read-back)\n", runSeconds,
                wait);
    std::printf("ratio run / tools:  %8.2f\n", runSeconds / toolsSeconds);
    std::printf("ratio without wait: %8.2f\n", (runSeconds - wait) / toolsSeconds);
    return 0;
}

void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: appliance-sandbox --demo <updater-binary>\n"
                 "       appliance-sandbox --benchmark <updater-binary> [system-MiB [boot-image-MiB]]\n"
                 "  --demo runs the updater in a throwaway appliance: its usage, then a\n"
                 "  complete upgrade run of a sample patch, with its progress, system log,\n"
                 "  update log, the changes on the boot partitions and the volume, and its\n"
                 "  exit status. --benchmark times an upgrade run of a large sample patch\n"
                 "  against the same data work done by the tools. Needs root.\n");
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
    if (argc >= 3 && argc <= 5 && std::strcmp(argv[1], "--benchmark") == 0) {
        if (access(argv[2], X_OK) != 0) {
            std::fprintf(stderr, "appliance-sandbox: %s is not an executable program\n", argv[2]);
            return 2;
        }
        uint64_t systemMiB = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 256;
        uint64_t bootMiB = argc >= 5 ? std::strtoull(argv[4], nullptr, 10) : 32;
        if (systemMiB == 0 || bootMiB == 0) {
            usage(stderr);
            return 2;
        }
        try {
            return benchmark(argv[2], systemMiB, bootMiB);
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
