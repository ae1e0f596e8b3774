// appliance-sandbox: runs a scenario in a throwaway appliance and shows what
// happened. The demo (scripts/demo.sh) uses it:
//
//   appliance-sandbox --demo <updater-binary>
//
// explains the progress records and exit statuses, then tells two stories,
// each in an appliance of its own built around the given updater: a
// complete upgrade of a sample patch (its usage first), and an upgrade whose
// BIOS flash tool fails and whose second boot partition is rolled back. For
// each it shows every progress record the run wrote, the run's own system
// log and update log lines, what changed on the boot partitions and the
// volume, and the exit status; it ends with 0 only when both runs ended as
// they should. The benchmark (scripts/benchmark.sh) uses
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
#include <vector>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/progress_recorder.h"
#include "tests/sandbox/sample_patch.h"
#include "updater/updater_run_state.h"

namespace {

// The folder inside the appliance where the sample patch is built and where every upgrade run
// starts. The demo stories and the benchmark all use it.
const char *kPatchDir = "/volume1/patch";

// Each block of output below is indented three spaces under one of these headings.
void section(const std::string &title)
{
    std::printf("\n== %s\n", title.c_str());
}

// Prints text line by line, each indented three spaces.
void printBlock(const std::string &text)
{
    // An empty text still prints a line, so an absent file or a run with no output shows up as
    // "(empty)" and not as nothing.
    if (text.empty()) {
        std::printf("   (empty)\n");
        return;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may have no newline: its end is the end of the text.
        if (end == std::string::npos) {
            end = text.size();
        }
        std::printf("   %s\n", text.substr(start, end - start).c_str());
        // After a trailing newline, start equals the size and the loop stops, so "a\nb\n" prints
        // two lines and no blank third.
        start = end + 1;
    }
}

// Maps a syslog severity to its name in the order of the syslog.h values, 0 for emergency up to 7
// for debug. Any other value, such as 9, is printed as its number.
std::string severityName(int severity)
{
    static const char *names[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    return severity >= 0 && severity < 8 ? names[severity] : std::to_string(severity);
}

// A short fingerprint of a file's bytes, to see what changed.
std::string fingerprint(const std::string &bytes)
{
    // Starts from a fixed 64-bit seed. For each byte it XORs the byte in, then multiplies, and the
    // product wraps modulo 2^64. Equal bytes always give equal text, so a changed fingerprint
    // means changed bytes. An empty file prints the seed itself.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h = (h ^ c) * 1099511628211ull;
    }
    // 16 hex digits and the terminator fit in 24 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

using Files = std::vector<sandbox::DeviceFile>;

// One line per file: its path, its size in bytes and its fingerprint.
void showFiles(const Files &files)
{
    for (const auto &f : files) {
        std::printf("   %-36s %10zu bytes  %s\n", f.path.c_str(), f.bytes.size(), fingerprint(f.bytes).c_str());
    }
}

// What a run changed on a partition: files added, removed and rewritten.
void showChanges(const Files &before, const Files &after)
{
    // Files are matched by path alone. A file whose path and bytes are both unchanged is not
    // printed.
    bool any = false;
    for (const auto &a : after) {
        // The first loop, over the files after the run, finds paths that are new and paths whose
        // bytes differ.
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
    // The second loop, over the files before the run, finds paths that the run removed.
    for (const auto &b : before) {
        if (std::none_of(after.begin(), after.end(), [&](const auto &a) { return a.path == b.path; })) {
            std::printf("   removed   %s\n", b.path.c_str());
            any = true;
        }
    }
    // Nothing added, rewritten or removed prints one "(no change)" line, so a section is never
    // blank.
    if (!any) {
        std::printf("   (no change)\n");
    }
}

// A folder inside the appliance, listed by a run of its own.
std::string listing(sandbox::Appliance &a, const std::string &dir)
{
    // Runs inside the appliance, so the path is the appliance's own. The empty time format leaves
    // dates out of the listing. Errors are appended to the output, so a missing folder shows as
    // ls's message.
    auto r = a.run({"/bin/ls", "-lAR", "--time-style=+", dir});
    return r.out + r.err;
}

// Measures wall time on the steady clock, so a change of the system clock during the work does not
// skew it.
double secondsOf(const std::function<void()> &work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Where the recorder keeps the upgrade run's progress records, inside the
// appliance.
const char *kRecording = "/var/log/progress.records";
// Its size is taken before a run, and only the bytes past that size are shown as the run's own.
const char *kUpdateLog = "/var/log/ovriupdate.log";

// How to read what follows, in the updater's own terms.
void showLegend()
{
    // The letters and numbers come from the constants in updater_run_state.h, so the legend
    // follows their values. The failure example is built from the flash letter and the flash exit
    // status.
    section("how to read it");
    std::printf("   progress records \"<phase>:<percent>:\", as the run writes them to /tmp/update.progress:\n");
    std::printf("   %c  analysis: directories, checks, cluster preparation, removal of the i211 files, up to A:10\n",
                UPDT_STATE_ANALYSIS);
    std::printf("   %c  flash step: boot-loader script, second boot partition, factory partition, special copy, BIOS\n",
                UPDT_STATE_FLASH);
    std::printf("   %c  post-action: System-Migration backup, staging, package archives\n", UPDT_STATE_POST_ACTION);
    std::printf("   %c  finished\n", UPDT_STATE_FINISHED);
    std::printf("   %c  finished, when -s was given\n", UPDT_STATE_FINISHED_SILENT);
    std::printf("   a failed run writes the letter of the phase it failed in with minus its exit status (%c:-%d)\n",
                UPDT_STATE_FLASH, UPDT_EXIT_FLASH);
    std::printf("   exit statuses shown here:\n");
    std::printf("   %2d  the upgrade run finished; also -h and a recover patch that passes verification (-a)\n",
                UPDT_EXIT_DONE);
    std::printf("   %2d  the flash step failed: the second boot partition cannot be mounted, the images fail\n"
                "       verification, the factory partition, the special copy or the BIOS fails; the second\n"
                "       boot partition is rolled back to the files it held\n",
                UPDT_EXIT_FLASH);
}

// What the system log and the update log gained since the marks were taken:
// the lines of one run alone.
struct LogMarks {
    // Count of captured syslog entries when the mark was taken; entries from this index on belong
    // to the run.
    size_t syslogLines = 0;
    // Byte size of the update log at the mark, or 0 while the file does not exist.
    size_t updateLogBytes = 0;
};

LogMarks logMarks(sandbox::Appliance &a)
{
    // Must be taken before the run it belongs to; showRunLogs prints only what came after it.
    LogMarks m;
    m.syslogLines = a.syslog().size();
    m.updateLogBytes = a.exists(kUpdateLog) ? a.readFile(kUpdateLog).size() : 0;
    return m;
}

void showRunLogs(sandbox::Appliance &a, const LogMarks &since, const std::string &run)
{
    // Prints the syslog entries past the mark, then the update log's bytes past the mark.
    section("system log: the lines of " + run + " (every message, with its priority)");
    const auto lines = a.syslog();
    // No new entry prints "(none)", and the loop below then prints nothing.
    if (lines.size() <= since.syslogLines) {
        std::printf("   (none)\n");
    }
    for (size_t i = since.syslogLines; i < lines.size(); ++i) {
        const auto &line = lines[i];
        std::printf("   %-7s %s: %s\n", severityName(line.severity).c_str(), line.ident.c_str(), line.text.c_str());
    }
    section(std::string("update log ") + kUpdateLog + ": what " + run +
            " added (the short account kept for the user)");
    // An absent update log counts as empty.
    const std::string log = a.exists(kUpdateLog) ? a.readFile(kUpdateLog) : "";
    // A log no longer than at the mark gives an empty text, which printBlock shows as "(empty)".
    printBlock(log.size() > since.updateLogBytes ? log.substr(since.updateLogBytes) : "");
}

// Every record, in order, a few to a line.
void showRecords(const std::vector<std::string> &records)
{
    // Ten records to a line, each padded to seven columns. For example, 23 records print as lines
    // of 10, 10 and 3.
    std::printf("   %zu records, in the order written:\n", records.size());
    const size_t perLine = 10;
    for (size_t i = 0; i < records.size(); i += perLine) {
        std::string line;
        for (size_t j = i; j < std::min(records.size(), i + perLine); ++j) {
            char cell[16];
            // The 16-byte cell cuts a record longer than 15 characters.
            std::snprintf(cell, sizeof cell, "%-7s", records[j].c_str());
            line += cell;
        }
        std::printf("   %s\n", line.c_str());
    }
}

void showFlashCalls(sandbox::Appliance &a)
{
    section("the BIOS flash tool and its modules were called with");
    // The call files of the BIOS flash tool, insmod and rmmod, each printed in full. An absent
    // file shows as "(empty)".
    for (const char *calls : {sandbox::kFlashToolCalls, "/var/log/standins/insmod.calls",
                              "/var/log/standins/rmmod.calls"}) {
        std::printf("   %s:\n", calls);
        printBlock(a.exists(calls) ? a.readFile(calls) : "");
    }
}

void showVolume(sandbox::Appliance &a)
{
    // Looks for each of a fixed set of names under /volume1. The ones present are listed
    // recursively, and the absent ones are gathered onto a single line.
    section("the volume /volume1 (the patch folder aside)");
    std::string absent;
    for (const char *name : {"OvriUpgrade.tar", "OvriUpgrade.tar.gz", "OvriUpgradePackages", "OvriUpgradeIndexdb.txz",
                             "OvriUpgradeOvrihdpackImg.txz", "checksum.ovri", "ovrib@ckup"}) {
        std::string path = std::string("/volume1/") + name;
        if (a.exists(path)) {
            printBlock(listing(a, path));
        } else {
            // Names are space-separated, with no leading space.
            absent += std::string(absent.empty() ? "" : " ") + name;
        }
    }
    if (!absent.empty()) {
        std::printf("   absent: %s\n", absent.c_str());
    }
    // The checksum file is also printed in full, after the listings.
    if (a.exists("/volume1/checksum.ovri")) {
        section("/volume1/checksum.ovri");
        printBlock(a.readFile("/volume1/checksum.ovri"));
    }
}

// The installed system's boot and system partitions and a sample patch
// around the updater; shows the boot partitions' files.
void buildAppliance(sandbox::Appliance &a, const std::string &updater, bool i211Tools, int biosExitCode, Files *boot1,
                    Files *boot2)
{
    // Order matters. The disks come first, the sample patch is then written into the appliance,
    // and only then are both boot partitions snapshotted. The snapshots are what showChanges and
    // the rollback check later compare against.
    sandbox::UpgradeDisksShape disks;
    // Whether the installed second boot partition holds an old i211Tools.tgz; the failing-BIOS
    // story turns it off.
    disks.i211Tools = i211Tools;
    sandbox::addUpgradeDisks(a, disks);
    sandbox::SamplePatchOptions patchOptions;
    patchOptions.dir = kPatchDir;
    patchOptions.updater = updater;
    // Boot images of 2 MiB (2,097,152 bytes) and 3 MiB and a 24 MiB system image keep the demo
    // quick.
    patchOptions.kernelBytes = 2u << 20;
    patchOptions.ramdiskBytes = 3u << 20;
    patchOptions.systemBytes = 24u << 20;
    // What the sample patch's BIOS flash tool answers; the complete upgrade passes 0.
    patchOptions.biosExitCode = biosExitCode;
    sandbox::makeSamplePatch(a, patchOptions);
    *boot1 = sandbox::deviceFiles(a, "/dev/ovriboot1");
    *boot2 = sandbox::deviceFiles(a, "/dev/ovriboot2");
    section("installed system: boot partitions /dev/ovriboot1 and /dev/ovriboot2, system partition /dev/md0");
    std::printf("   /dev/ovriboot1 (factory partition):\n");
    showFiles(*boot1);
    std::printf("   /dev/ovriboot2:\n");
    showFiles(*boot2);
}

// A run's outcome together with the progress records read back after it.
struct Upgrade {
    sandbox::RunResult result;
    std::vector<std::string> records;
};

// The upgrade run as the user starts it, in the patch folder, with every
// progress record it writes kept by the recorder.
Upgrade runUpgrade(sandbox::Appliance &a)
{
    // Runs the updater from the patch folder with the recorder's environment, so every progress
    // record is kept at kRecording.
    const std::string program = std::string(kPatchDir) + "/updater";
    section("upgrade run: " + program + " (in " + kPatchDir + ")");
    std::printf("   running ...");
    // Flushes so "running ..." appears before a run that may take minutes.
    std::fflush(stdout);
    // The marks are taken before the run, so the logs shown afterwards are this run's alone.
    const LogMarks marks = logMarks(a);
    sandbox::RunOptions options;
    options.cwd = kPatchDir;
    options.env = sandbox::progressRecorderEnv(kRecording);
    // A run that outlives 600 seconds ends with a signal and not an exit status, and is reported
    // below as killed.
    options.timeoutSeconds = 600;
    Upgrade up;
    // Only the run itself is timed, not the printing around it.
    const double seconds = secondsOf([&] { up.result = a.run({program}, options); });
    if (up.result.signal) {
        std::printf(" killed by signal %d after %.1f s\n", up.result.signal, seconds);
    } else {
        std::printf(" exit status %d after %.1f s\n", up.result.exitCode, seconds);
    }
    if (!up.result.out.empty() || !up.result.err.empty()) {
        std::printf("   its output:\n");
        printBlock(up.result.out + up.result.err);
    }
    // The records are read only after the run has ended.
    up.records = sandbox::recordedProgress(a, kRecording);
    section("progress of the upgrade run");
    showRecords(up.records);
    showRunLogs(a, marks, "the upgrade run");
    return up;
}

// True only when the run was not killed and its exit status equals the expected one. The last
// record, or "(none)", is printed either way.
bool upgradeEnded(const Upgrade &up, int expected)
{
    const std::string last = up.records.empty() ? "(none)" : up.records.back();
    const bool ok = up.result.signal == 0 && up.result.exitCode == expected;
    if (up.result.signal) {
        std::printf("   upgrade run: killed by signal %d, last progress %s\n", up.result.signal, last.c_str());
    } else {
        std::printf("   upgrade run: exit status %d (expected %d), last progress %s\n", up.result.exitCode, expected,
                    last.c_str());
    }
    return ok;
}

// A complete upgrade: the usage, the run, what it changed, and the recover
// patch it left on the system partition.
bool completeUpgrade(const std::string &updater)
{
    // Builds a fresh appliance with the old i211 tools present and a BIOS flash tool that
    // succeeds.
    sandbox::Appliance a;
    Files boot1Before, boot2Before;
    buildAppliance(a, updater, true, 0, &boot1Before, &boot2Before);

    section("system /etc.defaults/VERSION");
    printBlock(a.readFile("/etc.defaults/VERSION"));
    section(std::string("sample patch ") + kPatchDir);
    printBlock(listing(a, kPatchDir));
    section(std::string("patch ") + kPatchDir + "/VERSION");
    printBlock(a.readFile(std::string(kPatchDir) + "/VERSION"));
    section(std::string("patch ") + kPatchDir + "/checksum.ovri");
    printBlock(a.readFile(std::string(kPatchDir) + "/checksum.ovri"));

    section("usage: updater -h, its output");
    // The help run gets marks of its own, so its log lines stay apart from the upgrade's.
    const LogMarks helpMarks = logMarks(a);
    sandbox::RunOptions inPatch;
    inPatch.cwd = kPatchDir;
    auto help = a.run({std::string(kPatchDir) + "/updater", "-h"}, inPatch);
    printBlock(help.out + help.err);
    std::printf("   exit status %d\n", help.exitCode);
    showRunLogs(a, helpMarks, "updater -h");

    const Upgrade up = runUpgrade(a);

    section("what changed on /dev/ovriboot1 (factory partition)");
    showChanges(boot1Before, sandbox::deviceFiles(a, "/dev/ovriboot1"));
    section("what changed on /dev/ovriboot2");
    showChanges(boot2Before, sandbox::deviceFiles(a, "/dev/ovriboot2"));
    showFlashCalls(a);
    showVolume(a);

    section("recover patch on the system partition: updater -a /mnt/sys");
    // The system partition is mounted read-only at /mnt/sys; a later run checks the recover patch
    // the upgrade kept there.
    a.mountDevice("/dev/md0", "/mnt/sys", "ext2", true);
    // Lists the entries across, up to 100 columns wide, using spaces in place of tabs.
    auto kept = a.run({"/bin/ls", "-A", "-x", "-T", "0", "-w", "100", "/mnt/sys/.ovri/patch"});
    std::printf("   /mnt/sys/.ovri/patch holds:\n");
    printBlock(kept.out + kept.err);
    // Per the legend, this ends with the done status when the recover patch passes verification.
    // Its status is only printed and does not count toward the result.
    auto recover = a.run({std::string(kPatchDir) + "/updater", "-a", "/mnt/sys"});
    std::printf("   exit status %d\n", recover.exitCode);

    section("result of the complete upgrade");
    // Only the upgrade run decides this story's result.
    const bool ok = upgradeEnded(up, UPDT_EXIT_DONE);
    std::printf("   %s\n", ok ? "as expected" : "NOT as expected");
    return ok;
}

// An upgrade whose BIOS flash tool fails after the second boot partition
// was written: the run fails in the flash step and puts the partition's
// files back.
bool failedBiosUpgrade(const std::string &updater)
{
    // A separate appliance, so nothing from the first story carries over.
    sandbox::Appliance a;
    Files boot1Before, boot2Before;
    const int biosExitCode = 1;
    // The run removes an old "i211Tools.tgz" for good before it backs the
    // partition up, so only a partition without one can come back whole.
    buildAppliance(a, updater, false, biosExitCode, &boot1Before, &boot2Before);
    std::printf("   (no old i211Tools.tgz this time: the run removes it for good, before the backup)\n");
    std::printf("   the same sample patch in %s, but its BIOS flash tool answers %d\n", kPatchDir, biosExitCode);

    const Upgrade up = runUpgrade(a);

    section("what changed on /dev/ovriboot1 (factory partition)");
    showChanges(boot1Before, sandbox::deviceFiles(a, "/dev/ovriboot1"));
    section("/dev/ovriboot2 after the rollback, against the installed set");
    const Files boot2After = sandbox::deviceFiles(a, "/dev/ovriboot2");
    // The comparison of the two vectors needs the same number of files and each one equal, in the
    // same order.
    const bool restored = boot2After == boot2Before;
    if (restored) {
        std::printf("   identical to the installed set, byte for byte\n");
    } else {
        showChanges(boot2Before, boot2After);
    }
    showFlashCalls(a);
    showVolume(a);

    section("result of the upgrade with the failing BIOS flash tool");
    // The story passes only if the run failed in the flash step and the partition came back whole.
    bool ok = upgradeEnded(up, UPDT_EXIT_FLASH);
    std::printf("   /dev/ovriboot2 %s\n", restored ? "restored to the installed set" : "NOT restored");
    ok = ok && restored;
    std::printf("   %s\n", ok ? "as expected" : "NOT as expected");
    return ok;
}

int demo(const std::string &updater)
{
    // Both stories always run, even when the first one fails, so the summary can report each.
    showLegend();
    std::printf("\n\n######## 1. a complete upgrade, in a fresh appliance\n");
    const bool first = completeUpgrade(updater);
    std::printf("\n\n######## 2. an upgrade whose BIOS flash tool fails, in a fresh appliance\n");
    const bool second = failedBiosUpgrade(updater);
    section("demo");
    std::printf("   1. complete upgrade:              %s\n", first ? "as expected" : "NOT as expected");
    std::printf("   2. failing BIOS, rolled back:     %s\n", second ? "as expected" : "NOT as expected");
    // Exits 0 only when both stories ended as expected.
    return first && second ? 0 : 1;
}

// Times an upgrade run of a realistic patch against the same data work done
// directly by the tools in the same appliance: the system image's
// decompression, the boot images written, read back and summed, the copies
// kept on the system partition, and the staged image summed.
int benchmark(const std::string &updater, uint64_t systemMiB, uint64_t bootMiB)
{
    // The volume, partitions and images all scale with the arguments. With the defaults of 256 and
    // 32 MiB, the volume is 256*4 + 32*8 + 256 = 1536 MiB. The boot partitions are 32*3 + 32 = 128
    // MiB, and the system partition is 256 + 96 + 128 = 480 MiB.
    sandbox::Options options;
    options.volumeBytes = (systemMiB * 4 + bootMiB * 8 + 256) << 20;
    sandbox::Appliance a(options);
    sandbox::UpgradeDisksShape disks;
    disks.bootBytes = (bootMiB * 3 + 32) << 20;
    disks.systemBytes = (systemMiB + bootMiB * 3 + 128) << 20;
    sandbox::addUpgradeDisks(a, disks);
    // An extra device the size of a boot partition, so the tools' writes do not touch the
    // partitions the updater uses.
    a.addLoopDevice("/dev/benchboot", disks.bootBytes, "ext2");
    sandbox::SamplePatchOptions patchOptions;
    patchOptions.dir = kPatchDir;
    patchOptions.updater = updater;
    // Both boot images are bootMiB in size.
    patchOptions.kernelBytes = bootMiB << 20;
    patchOptions.ramdiskBytes = bootMiB << 20;
    patchOptions.systemBytes = systemMiB << 20;
    std::printf("building the sample patch: system image %llu MiB, boot images %llu MiB each ...\n",
                static_cast<unsigned long long>(systemMiB), static_cast<unsigned long long>(bootMiB));
    std::fflush(stdout);
    sandbox::SamplePatch patch = sandbox::makeSamplePatch(a, patchOptions);

    // "set -e" stops the script at the first failing step. The script remounts the boot device
    // before summing so the read-back goes through a fresh mount. It removes /volume1/bench at the
    // end, so the updater's run starts from the same volume.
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
    // The tools run first and the updater second, in the same appliance.
    double toolsSeconds = secondsOf([&] { direct = a.run({"/bin/sh", "-c", tools}); });
    // A failing tools script ends the benchmark with its error output and no timing.
    if (direct.exitCode != 0) {
        std::fprintf(stderr, "appliance-sandbox: the tools' work failed: %s\n", direct.err.c_str());
        return 1;
    }
    sandbox::RunOptions inPatch;
    inPatch.cwd = kPatchDir;
    inPatch.timeoutSeconds = 1800;
    sandbox::RunResult run;
    double runSeconds = secondsOf([&] { run = a.run({std::string(kPatchDir) + "/updater"}, inPatch); });
    // A failed run prints every captured syslog line, not only this run's.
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
    // For example, a 20 s run against 5 s for the tools gives 4.00, and 3.00 once the wait is left
    // out.
    std::printf("ratio run / tools:  %8.2f\n", runSeconds / toolsSeconds);
    std::printf("ratio without wait: %8.2f\n", (runSeconds - wait) / toolsSeconds);
    return 0;
}

void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: appliance-sandbox --demo <updater-binary>\n"
                 "       appliance-sandbox --benchmark <updater-binary> [system-MiB [boot-image-MiB]]\n"
                 "  --demo runs the updater in throwaway appliances: its usage and a complete\n"
                 "  upgrade run of a sample patch, then a run whose BIOS flash tool fails and\n"
                 "  is rolled back, each with its progress records, system log, update log,\n"
                 "  the changes on the boot partitions and the volume, and its exit status;\n"
                 "  it ends with 0 when both runs end as they should. --benchmark times an\n"
                 "  upgrade run of a large sample patch against the same data work done by\n"
                 "  the tools. Needs root.\n");
}

}  // namespace

// Exits 0 on success or help, 1 when isolation, a story or an exception fails, and 2 for wrong
// usage or an updater that cannot be executed.
int main(int argc, char **argv)
{
    // A non-empty result is the reason mounts could not be isolated, and nothing else runs.
    std::string why = sandbox::isolateMounts();
    if (!why.empty()) {
        std::fprintf(stderr, "appliance-sandbox: %s\n", why.c_str());
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--demo") == 0) {
        // access() checks with the real user ID, before any appliance is built.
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
        // strtoull turns text that is not a number into 0, which is refused below; "12abc" reads
        // as 12.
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
