// Upgrade runs of the product `updater` that meet a fault as it happens on
// an appliance: a second run started while one is going, a run killed at a
// named step (with what it wrote half done), a hostile file in the patch or
// in "/tmp", a full volume, a local user's shell sitting in the mounted boot
// partition, a wrong volume option. Each row then runs the updater again as
// the next run would, in the same appliance and the same mount namespace,
// so that what the dead run left (a mount, a half-written file, a moved
// image) is what the next run really finds, and checks what the appliance
// is left with: the boot partitions byte for byte, the backup folder, the
// staged files, the patch folder, each run's exit status and the progress
// record that the user interface reads.
//
// A kill at a named step is a stand-in put in place of the tool the updater
// runs there (the real tool kept beside it), which, when its arguments name
// that step, does the first half of the tool's work and kills its nearest
// ancestor that is the updater, as a power cut would stop it.
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/sample_patch.h"
#include "tests/support/case_rows.h"
#include "tests/support/ext2_damage.h"
#include "tests/support/log_match.h"
#include "tests/updater/upgrade_run_support.h"

namespace {

using logmatch::HasMessage;
using logmatch::Lines;
using upgraderun::LogText;
using upgraderun::NewBootSet;
using upgraderun::Record;

const std::string kPatch = "/volume1/patch";
const std::string kPatchB = "/volume1/patchB";
const std::string kBackup = "/volume1/ovrib@ckup";
const std::string kBoot1 = "/dev/ovriboot1";
const std::string kBoot2 = "/dev/ovriboot2";
const std::string kProgress = "/tmp/update.progress";
const std::string kVerdict = "/tmp/customized_reason";
const std::string kSteps = "/etc/standins/fault-steps.sh";
// Where a stand-in notes the step at which it killed the run.
const std::string kFired = "/var/log/standins/fault-fired";
// The local user of the appliance.
constexpr uid_t kUser = 1000;
// A run that has not ended by then hangs; the row fails instead of the suite.
constexpr int kStepsTimeoutSeconds = 180;

// The head of every row's steps. `upgrade LABEL FOLDER [OPTION...]` runs the
// patch's own updater in its folder as the user interface starts it, then
// prints its exit status, the progress record (unless the file is no
// regular file: a planted FIFO is never read) and how many mounts sit at
// "/tmp/bootmnt" in this mount namespace.
const char kStepsHead[] = R"sh(set -u
record() {
    if [ -f /tmp/update.progress ] && [ ! -L /tmp/update.progress ]; then
        head -c 24 /tmp/update.progress
    fi
}
upgrade() {
    label=$1 dir=$2
    shift 2
    (cd "$dir" && exec "$dir/updater" "$@") </dev/null
    rc=$?
    echo "@exit $label $rc"
    echo "@record $label $(record | tr -d '\n')"
    echo "@mounted $label $(awk '$5 == "/tmp/bootmnt"' /proc/self/mountinfo | wc -l)"
    echo "@rootmounted $label $(awk '$5 == "/tmpRoot"' /proc/self/mountinfo | wc -l)"
}
# The recover patch on the system partition checked as the -a mode does,
# and what else stands beside it.
verify() {
    rc=-1 left=
    mkdir -p /mnt/sys && mount /dev/md0 /mnt/sys && {
        "$PATCH/updater" -a /mnt/sys; rc=$?
        left=$(ls -A /mnt/sys/.ovri | grep -vx patch | tr '\n' ' ')
        umount /mnt/sys
    }
    echo "@verify $1 $rc"
    echo "@beside $1 $left"
}
# What stands staged on the volume, each file with its digest.
staged() {
    (cd /volume1 && find OvriUpgrade* checksum.ovri -type f 2>/dev/null | sort | xargs -r md5sum)
}
)sh";

// The stand-ins' way of stopping a run: the nearest process above that is
// the updater gets SIGKILL, and the stand-in ends once it is gone, so that
// the updater never sees the tool's answer.
const char kKillUpdater[] = R"sh(state_of() {
    state=
    while read -r key value rest; do
        if [ "$key" = State: ]; then state=$value; fi
    done 2>/dev/null < "/proc/$1/status"
    [ -n "$state" ]
}
kill_updater() {
    pid=$$
    while [ "$pid" -gt 1 ]; do
        ppid=0
        while read -r key value rest; do
            if [ "$key" = PPid: ]; then ppid=$value; fi
        done 2>/dev/null < "/proc/$pid/status"
        pid=$ppid
        [ "$pid" -gt 1 ] || break
        read -r comm 2>/dev/null < "/proc/$pid/comm" || continue
        if [ "$comm" = updater ]; then
            kill -KILL "$pid"
            while state_of "$pid" && [ "$state" != Z ]; do sleep 0.05; done
            exit 137
        fi
    done
    echo "fault stand-in: no updater above $$" >&2
    exit 1
}
)sh";

// Keeps a tool of the appliance under "<path>.real" and puts a stand-in in
// its place.
void ReplaceTool(sandbox::Appliance &a, const std::string &path, const std::string &script)
{
    if (!a.exists(path + ".real")) {
        a.writeFile(path + ".real", a.readFile(path), 0755);
    }
    a.writeFile(path, script, 0755);
}

// What the cp stand-in does, once, at its step, before the real cp would.
enum class AtCopy {
    // Writes the first half of the file to the target and kills the run.
    kHalfThenKill,
    // A local user's shell enters "/tmp/bootmnt" and stays there 8 seconds;
    // then the real copy goes on.
    kUserShellInBootMount,
};

// The cp stand-in: its step is the first copy of a file named `source`
// (not one from the boot partition or the backup folder) to a target that
// matches the shell pattern `target`.
void StepInCopy(sandbox::Appliance &a, const std::string &source, const std::string &target, AtCopy what)
{
    std::string action;
    if (what == AtCopy::kHalfThenKill) {
        action = R"sh(    size=$(wc -c < "$src")
    head -c $((size / 2)) "$src" > "$out"
    kill_updater
)sh";
    } else {
        action = R"sh(    setpriv --reuid=1000 --regid=1000 --clear-groups /bin/sh -c \
        'cd /tmp/bootmnt && pwd > /tmp/user-shell.cwd && exec sleep 8' </dev/null >/dev/null 2>&1 &
    i=0
    while [ ! -s /tmp/user-shell.cwd ] && [ "$i" -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
)sh";
    }
    a.writeFile("/etc/standins/fault-cp.armed", "1\n");
    ReplaceTool(a, "/usr/bin/cp",
                std::string("#!/bin/sh\n# The test's cp: one named copy meets a fault; every other is cp's own.\n") +
                    kKillUpdater + R"sh(armed=/etc/standins/fault-cp.armed
src= dst= n=0 operands=
for arg; do
    if [ -z "$operands" ]; then
        case $arg in
        --) operands=1; continue ;;
        -*) continue ;;
        esac
    fi
    n=$((n + 1))
    if [ "$n" -eq 1 ]; then src=$arg; fi
    dst=$arg
done
hit=
if [ "$n" -ge 2 ] && [ "${src##*/}" = ')sh" + source + R"sh(' ] &&
    read -r left 2>/dev/null < "$armed" && [ "$left" = 1 ]; then
    case $src in
    /tmp/bootmnt/* | *ovrib@ckup*) ;;
    *) case $dst in )sh" + target + R"sh() hit=1 ;; esac ;;
    esac
fi
if [ -n "$hit" ]; then
    echo 0 > "$armed"
    echo "cp $src $dst" >> /var/log/standins/fault-fired
    out=$dst
    if [ -d "$out" ]; then out=${out%/}/${src##*/}; fi
)sh" + action + R"sh(fi
exec /usr/bin/cp.real "$@"
)sh");
}

// The cksum stand-in: the run is killed when it asks for the checksum of
// the staged system image, right after it moved the image to the volume.
void KillAtStagedImageChecksum(sandbox::Appliance &a)
{
    a.writeFile("/etc/standins/fault-cksum.armed", "1\n");
    ReplaceTool(a, "/usr/bin/cksum",
                std::string("#!/bin/sh\n# The test's cksum: the run dies at the staged image's checksum.\n") +
                    kKillUpdater + R"sh(armed=/etc/standins/fault-cksum.armed
last=
for arg; do last=$arg; done
if [ "${last##*/}" = OvriUpgrade.tar.gz ] && read -r left 2>/dev/null < "$armed" && [ "$left" = 1 ]; then
    echo 0 > "$armed"
    echo "cksum $last" >> /var/log/standins/fault-fired
    kill_updater
fi
exec /usr/bin/cksum.real "$@"
)sh");
}

// The insmod that loads the BIOS flash tool's driver does `action` (shell
// lines) first, once, and notes `note` where the stand-ins note their step.
void AtBiosFlash(sandbox::Appliance &a, const std::string &note, const std::string &action)
{
    a.writeFile("/etc/standins/bios-flash.armed", "1\n");
    ReplaceTool(a, "/sbin/insmod",
                "#!/bin/sh\n# The test's insmod: " + note + " at the BIOS flash.\n" +
                    R"sh(armed=/etc/standins/bios-flash.armed
if read -r left 2>/dev/null < "$armed" && [ "$left" = 1 ]; then
    echo 0 > "$armed"
    echo "insmod )sh" + note + "\" >> /var/log/standins/fault-fired\n" + action + R"sh(fi
exec /sbin/insmod.real "$@"
)sh");
}

// What a bad disk does to the backed-up kernel: it loses its last byte, so
// that the set put back cannot verify.
const char kDamageBackedUpKernel[] = "    truncate -s -1 /volume1/ovrib@ckup/zImage\n";

// The volume fills up while the BIOS is flashed, as another writer on it
// would fill it. With fDamageBackup the backed-up kernel is also damaged.
void FillVolumeAtBiosFlash(sandbox::Appliance &a, bool fDamageBackup)
{
    AtBiosFlash(a, "fills /volume1",
                std::string(fDamageBackup ? kDamageBackedUpKernel : "") +
                    "    dd if=/dev/zero of=/volume1/fill bs=64k 2>/dev/null\n");
}

// Where the preloaded call wrapper (tests/sandbox/call_wrapper/) finds the
// call at which it stops a run, and where it records the file calls of
// every program of the steps.
const std::string kCallKill = "/etc/standins/call-kill";
const std::string kCalls = "/var/log/standins/calls";

// The updater starts its tools with PATH alone in their environment, so
// the call wrapper is not preloaded into them: this puts the tool at `path`
// under the wrapper again, for a row that reads the tool's calls too.
void WrapToolCalls(sandbox::Appliance &a, const std::string &path)
{
    ReplaceTool(a, path,
                "#!/bin/sh\n# The test's " + path.substr(path.rfind('/') + 1) +
                    ": the tool itself, its file calls recorded.\n"
                    "LD_PRELOAD=" + sandbox::kCallWrapperLib + " OVRI_CALL_KILL=" + kCallKill +
                    " OVRI_CALL_RECORDING=" + kCalls + " exec " + path + ".real \"$@\"\n");
}

// The run dies at one call that the updater makes itself, where no tool is
// started: "<before|after> <call> <path pattern>" (see the call wrapper).
void KillAtCall(sandbox::Appliance &a, const std::string &when)
{
    a.writeFile(kCallKill, when + "\n");
}

// A local user's folder, open to all, holding a file, in place of a file.
void PlantUserFolder(sandbox::Appliance &a, const std::string &inside)
{
    a.remove(inside);
    a.makeDir(inside, 0777, kUser, kUser);
    a.writeFile(inside + "/mine", "the user's\n", 0644, kUser, kUser);
}

// A FIFO in place of a file, made by its owner.
void PlantFifo(sandbox::Appliance &a, const std::string &inside, uid_t owner)
{
    a.remove(inside);
    const std::string host = a.hostPath(inside);
    if (mkfifo(host.c_str(), 0644) != 0 || chown(host.c_str(), owner, owner) != 0) {
        throw std::runtime_error("cannot plant a FIFO at " + inside);
    }
}

// A file system mounted at a status file's name, which no run can free.
void MountAtName(sandbox::Appliance &a, const std::string &inside)
{
    a.makeDir(inside);
    a.mountTmpfs(inside, 1 << 20);
}

// The running system at the last build that must take an older release first.
void SystemBelowTheFloor(sandbox::Appliance &a)
{
    a.writeFile("/etc.defaults/VERSION",
                "majorversion=\"6\"\nminorversion=\"0\"\nproductversion=\"6.0\"\nbuildphase=\"3\"\n"
                "buildnumber=\"7320\"\n");
}

// What the steps printed.
struct Seen {
    sandbox::RunResult result;
    std::map<std::string, int> exits;
    std::map<std::string, std::string> records;
    std::map<std::string, int> mounted;
    std::map<std::string, int> rootMounted;  // mounts at "/tmpRoot"
    std::map<std::string, int> verified;     // the recover patch's check
    std::map<std::string, std::string> beside;  // what else is in its folder
    std::vector<std::string> ended;  // labels in the order their runs ended
};

Seen Parse(const sandbox::RunResult &r)
{
    Seen seen;
    seen.result = r;
    for (const std::string &line : Lines(r.out)) {
        std::istringstream words(line);
        std::string tag, label;
        words >> tag >> label;
        std::string rest;
        std::getline(words, rest);
        if (!rest.empty() && rest[0] == ' ') {
            rest.erase(0, 1);
        }
        if (tag == "@exit") {
            seen.exits[label] = std::stoi(rest);
            seen.ended.push_back(label);
        } else if (tag == "@record") {
            seen.records[label] = Record(rest);
        } else if (tag == "@mounted") {
            seen.mounted[label] = std::stoi(rest);
        } else if (tag == "@rootmounted") {
            seen.rootMounted[label] = std::stoi(rest);
        } else if (tag == "@verify") {
            seen.verified[label] = std::stoi(rest);
        } else if (tag == "@beside") {
            seen.beside[label] = rest;
        }
    }
    return seen;
}

// `boot2sum` lists the second boot partition's files with their digests.
const std::string kBoot2Sum =
    "boot2sum() {\n"
    "    mkdir -p /mnt/peek && mount -o ro /dev/ovriboot2 /mnt/peek &&\n"
    "        (cd /mnt/peek && find . -type f ! -path './lost+found/*' | sort | xargs -r md5sum)\n"
    "    umount /mnt/peek\n"
    "}\n";

// How a row's appliance and patch are built.
struct RowSetup {
    uint64_t volumeBytes = 96ull << 20;
    std::string patchDir = kPatch;
    int biosExitCode = 0;
    bool patchB = false;  // a second patch, of other images, whose BIOS tool fails
    bool wrapCalls = false;  // the steps' programs run with the call wrapper
    // With the call wrapper: the system partition, as "/tmpRoot" shows it,
    // has no exchange rename.
    bool noExchange = false;
};

// A row's appliance with what it held before the steps, and what they left.
struct Bench {
    std::unique_ptr<sandbox::Appliance> a;
    sandbox::SamplePatch patch;
    std::string systemImage;  // the patch's "hda1.tgz" as built
    std::vector<sandbox::DeviceFile> oldBoot1, oldBoot2, newBoot2;
    Seen seen;
    std::vector<sandbox::DeviceFile> boot2;  // after the steps

    // -1000 when the run did not end.
    int exitOf(const std::string &label) const
    {
        auto it = seen.exits.find(label);
        return it == seen.exits.end() ? -1000 : it->second;
    }
    std::string recordOf(const std::string &label) const
    {
        auto it = seen.records.find(label);
        return it == seen.records.end() ? "(no record line)" : it->second;
    }
    int mountedAfter(const std::string &label) const
    {
        auto it = seen.mounted.find(label);
        return it == seen.mounted.end() ? -1 : it->second;
    }
    // The recover patch's check at the label; -1000 when not made.
    int verifiedAt(const std::string &label) const
    {
        auto it = seen.verified.find(label);
        return it == seen.verified.end() ? -1000 : it->second;
    }
    // What stood beside the recover patch at the label's check.
    std::string besideAt(const std::string &label) const
    {
        auto it = seen.beside.find(label);
        return it == seen.beside.end() ? "(not looked at)" : it->second;
    }
    int rootMountedAfter(const std::string &label) const
    {
        auto it = seen.rootMounted.find(label);
        return it == seen.rootMounted.end() ? -1 : it->second;
    }
    // The stand-in's note of where it met the run: once, at the named step.
    bool firedAt(const std::string &step) const
    {
        std::string fired = a->exists(kFired) ? a->readFile(kFired) : "";
        return fired.rfind(step, 0) == 0 && fired.find('\n') == fired.size() - 1;
    }
};

// The pre-update check's texts beside the patch's updater.
void CopyStrings(Bench &b)
{
    b.a->copyIn(OVRI_SOURCE_DIR "/tests/updater/fixtures/pre_check/texts/enu/strings", kPatch + "/texts/enu/strings",
                0644);
}

// A file's bytes, or a note that it is missing: a row goes on to its
// other checks when an earlier one finds a file gone.
std::string BytesOf(sandbox::Appliance &a, const std::string &inside)
{
    return a.exists(inside) ? a.readFile(inside) : "(" + inside + " is missing)";
}

std::string BytesOnDevice(sandbox::Appliance &a, const std::string &dev, const std::string &path)
{
    try {
        return a.readFileOnDevice(dev, path);
    } catch (const std::runtime_error &e) {
        return std::string("(") + e.what() + ")";
    }
}

void ExpectRun(const Bench &b, const std::string &label, int exitCode, const std::string &record)
{
    EXPECT_EQ(b.exitOf(label), exitCode) << "exit status of run " << label;
    EXPECT_EQ(b.recordOf(label), record) << "progress record after run " << label;
}

void ExpectNothingStaged(sandbox::Appliance &a)
{
    for (const char *name : {"OvriUpgrade.tar", "OvriUpgrade.tar.gz", "OvriUpgradePackages", "OvriUpgradeIndexdb.txz",
                             "OvriUpgradeOvrihdpackImg.txz"}) {
        EXPECT_FALSE(a.exists(std::string("/volume1/") + name)) << name << " is staged";
    }
}

// The progress file as a root process must leave it after a planted one:
// root's own regular file, linked nowhere else, with the record.
void ExpectOwnProgressFile(sandbox::Appliance &a, const std::string &record)
{
    struct stat st;
    ASSERT_EQ(lstat(a.hostPath(kProgress).c_str(), &st), 0) << "no progress file";
    ASSERT_TRUE(S_ISREG(st.st_mode)) << "the progress file is no regular file, mode " << std::oct << st.st_mode;
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(Record(a.readFile(kProgress)), record);
}

// A local user holds the flock of the planted progress file for the whole
// run, and is still holding it when the run has ended.
const char kUserHoldsProgressLock[] = R"sh(setpriv --reuid=1000 --regid=1000 --clear-groups \
    flock /tmp/update.progress sh -c 'echo > /tmp/holder.ready; exec sleep 600' </dev/null >/dev/null 2>&1 &
holder=$!
i=0
while [ ! -e /tmp/holder.ready ] && [ "$i" -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
upgrade run "$PATCH"
if kill -0 "$holder" 2>/dev/null; then echo "@holder alive"; fi
)sh";

void PlantUserProgressFile(sandbox::Appliance &a, const std::string &record)
{
    a.writeFile(kProgress, record + ":      ", 0644, kUser, kUser);
}

// Whether the steps printed this line.
bool Said(const Bench &b, const std::string &line)
{
    return b.seen.result.out.find(line + "\n") != std::string::npos;
}

bool HolderHeldToTheEnd(const Bench &b)
{
    return b.seen.result.out.find("@holder alive\n") != std::string::npos && b.a->exists("/tmp/holder.ready");
}

// The factory partition after a complete boot-loader update by the patch:
// its loader, the loader's checksum line and the patch's version, whole.
void ExpectNewBootLoader(Bench &b)
{
    EXPECT_TRUE(BytesOnDevice(*b.a, kBoot1, "/EFI/boot/OvriBootLoader.efi") ==
                b.a->readFile(kPatch + "/OvriBootLoader.efi"))
        << "the factory partition's loader is not the patch's, whole";
    EXPECT_EQ(BytesOnDevice(*b.a, kBoot1, "/GRUB_VER"), "GRUB_VERSION=2\n");
    std::string loaderLine;
    for (const std::string &line : Lines(b.patch.checksumList)) {
        if (line.find(" OvriBootLoader.efi ") != std::string::npos) {
            loaderLine += line + "\n";
        }
    }
    EXPECT_EQ(BytesOnDevice(*b.a, kBoot1, "/EFI/boot/checksum.ovri"), loaderLine);
}

// A boot loader's name on the factory partition as a power cut while it
// was renamed over can leave it: on an inode the partition freed, in a file
// system not cleanly unmounted. With fEqualVersions the partition records
// the patch's boot-loader version, so that only the repair calls for the
// loader to be written again.
void CutFactoryPartition(Bench &b, bool fEqualVersions)
{
    if (fEqualVersions) {
        b.a->writeFileOnDevice(kBoot1, "/GRUB_VER", "GRUB_VERSION=2\n");
    }
    testsupport::LeaveNameOnFreedInode(*b.a, kBoot1, "/EFI/boot/OvriBootLoader.efi");
}

// The run "killed" died at the step (as firedAt names it), and "next" ended well.
void ExpectKilledThenAGoodRun(const Bench &b, const std::string &step)
{
    EXPECT_TRUE(b.firedAt(step)) << "not killed at " << step;
    EXPECT_EQ(b.exitOf("killed"), 137);
    ExpectRun(b, "next", 0, "R:0");
}

// No temporary version file of a killed run is left on the factory partition.
void ExpectNoVersionFileLeftBeside(Bench &b)
{
    for (const sandbox::DeviceFile &f : sandbox::deviceFiles(*b.a, kBoot1)) {
        EXPECT_EQ(f.path.find("GRUB_VER."), std::string::npos) << f.path << " is left on the partition";
    }
}

// The factory partition's loader under the patch's boot-loader version as a
// repair run by hand leaves it (its name dropped, the partition clean), or
// as a bad write leaves it (other bytes of its size): only the set's own
// list can tell.
void FactoryLoaderGone(Bench &b)
{
    CutFactoryPartition(b, true);
    sandbox::RunResult r = b.a->run({"/sbin/e2fsck", "-p", kBoot1});
    EXPECT_EQ(r.exitCode, 1) << "e2fsck did not correct the cut: " << r.out << r.err;
    EXPECT_EQ(testsupport::CheckReadOnly(*b.a, kBoot1), 0) << "the factory partition is not clean";
}

void FactoryLoaderDamaged(Bench &b)
{
    b.a->writeFileOnDevice(kBoot1, "/GRUB_VER", "GRUB_VERSION=2\n");
    std::string loader = b.a->readFileOnDevice(kBoot1, "/EFI/boot/OvriBootLoader.efi");
    loader[loader.size() / 2] = static_cast<char>(loader[loader.size() / 2] ^ 0x5a);
    b.a->writeFileOnDevice(kBoot1, "/EFI/boot/OvriBootLoader.efi", loader);
}

// The factory partition was repaired by the first run that mounted it, and
// by that one only: clean now, its loader set the patch's.
void ExpectFactoryPartitionRepaired(Bench &b)
{
    EXPECT_EQ(logmatch::CountLogged(*b.a, "boot/boot_lock(#): /dev/ovriboot1 repaired (e2fsck: 1)"), 1);
    EXPECT_EQ(logmatch::CountLogged(*b.a, "updater:# factory partition was repaired; its boot loader is written again"),
              1);
    EXPECT_EQ(testsupport::CheckReadOnly(*b.a, kBoot1), 0) << "the factory partition is not clean";
    ExpectNewBootLoader(b);
}

// The file calls the updater made (every program's, with fAll), in order,
// as the call wrapper recorded them: "<call> <path> [<path>]"; from a copy
// of the recording that the steps kept, with its path.
std::vector<std::string> UpdaterCalls(Bench &b, bool fAll = false, const std::string &recording = kCalls)
{
    std::vector<std::string> calls;
    for (const std::string &line : Lines(BytesOf(*b.a, recording))) {
        if (fAll || line.rfind("updater ", 0) == 0) {
            calls.push_back(line.substr(line.find(' ') + 1));
        }
    }
    return calls;
}

constexpr size_t kNever = std::string::npos;

// The first call at or after `from` that begins with `head` (that is
// `head`, with fExact), or kNever.
size_t CallAt(const std::vector<std::string> &calls, const std::string &head, size_t from = 0, bool fExact = false)
{
    for (size_t i = from; i < calls.size(); ++i) {
        if (fExact ? calls[i] == head : calls[i].rfind(head, 0) == 0) {
            return i;
        }
    }
    return kNever;
}

// Where `target` was last put in place durably: a temporary file beside it,
// synced, renamed over it, then its folder synced. The index of that folder
// sync, or kNever when the file was never put in place that way.
size_t DurableAt(const std::vector<std::string> &calls, const std::string &target)
{
    const std::string head = "rename " + target + ".";
    const std::string tail = " " + target;
    const std::string folderSync = "fsync " + target.substr(0, target.rfind('/'));
    size_t durable = kNever;
    for (size_t r = CallAt(calls, head); r != kNever; r = CallAt(calls, head, r + 1)) {
        const std::string &call = calls[r];
        if (call.size() <= head.size() + tail.size() || call.compare(call.size() - tail.size(), tail.size(), tail) != 0) {
            continue;
        }
        const std::string tmp = call.substr(strlen("rename "), call.size() - tail.size() - strlen("rename "));
        const size_t opened = CallAt(calls, "open-w " + tmp, 0, true);
        const size_t synced = opened == kNever ? kNever : CallAt(calls, "fsync " + tmp, opened, true);
        const size_t folder = CallAt(calls, folderSync, r, true);
        if (synced != kNever && synced < r && folder != kNever) {
            durable = folder;
        }
    }
    return durable;
}

// Whether a call that puts `path` on the disk (an fsync of it, a sync of
// the file system it is on or of all) comes after `from` and before `to`.
bool SyncedBetween(const std::vector<std::string> &calls, const std::string &path, size_t from, size_t to)
{
    for (size_t i = from + 1; i < to && i < calls.size(); ++i) {
        const std::string &c = calls[i];
        if (c.rfind("sync ", 0) == 0) {
            const std::string fs = c.substr(strlen("sync "));
            if (fs == "/" || path == fs || path.rfind(fs + "/", 0) == 0) {
                return true;
            }
        } else if (c == "fsync " + path) {
            return true;
        }
    }
    return false;
}

// The run "full" met a volume that filled up before its BIOS failed, so
// that the install record could not be written for the restore; the run
// "next", on a freed volume, installed the new set and left no backup.
void ExpectFullVolumeThenAGoodRun(const Bench &b)
{
    EXPECT_TRUE(b.firedAt("insmod fills /volume1"));
    ExpectRun(b, "full", 21, "P:-21");
    EXPECT_TRUE(HasMessage(*b.a, "fail to record the install in " + kBackup + "/.installing"))
        << "the volume had room for the record";
    ExpectRun(b, "next", 0, "R:0");
    EXPECT_TRUE(b.boot2 == b.newBoot2);
    EXPECT_FALSE(b.a->exists(kBackup));
}

// Run A completed and run B failed with a rollback: every file A staged
// is still there, byte for byte, with the volume's list for it, and the
// second boot partition holds A's set again.
void ExpectFirstStagingKept(Bench &b)
{
    ExpectRun(b, "A", 0, "R:0");
    ExpectRun(b, "B", 21, "P:-21");
    const std::string first = BytesOf(*b.a, "/tmp/staged.A");
    EXPECT_NE(first.find("OvriUpgrade.tar"), std::string::npos) << first;
    EXPECT_NE(first.find("OvriUpgradePackages/Storage.qpk"), std::string::npos) << first;
    EXPECT_NE(first.find("OvriUpgradeIndexdb.txz"), std::string::npos) << first;
    EXPECT_NE(first.find("checksum.ovri"), std::string::npos) << first;
    EXPECT_EQ(BytesOf(*b.a, "/tmp/staged.B"), first) << "the failing run changed what the first one staged";
    EXPECT_TRUE(b.boot2 == b.newBoot2);
    EXPECT_FALSE(b.a->exists(kBackup));
}

// A further file of the patch under a name that the checksum list cannot
// carry, and its line as the checksum tool and the sampler give it, made
// ready for the steps to put into the patch (kAddUnlistable).
const std::string kUnlistable = "/var/tmp/unlistable";
const std::string kAddUnlistable = "mv " + kUnlistable + "/files/* \"$PATCH\"/\ncat " + kUnlistable +
                                   "/line >> \"$PATCH/checksum.ovri\"\n";

void UnlistableReady(sandbox::Appliance &a, const std::string &name)
{
    const std::string bytes = sandbox::sampleBytes(4096, 7);
    a.writeFile(kUnlistable + "/files/" + name, bytes);
    sandbox::RunOptions ro;
    ro.cwd = kUnlistable + "/files";
    sandbox::RunResult r = a.run({"/usr/bin/cksum", "-o", "3", name}, ro);
    if (r.exitCode != 0 || r.out.empty()) {
        throw std::runtime_error("cksum: " + r.err);
    }
    // The tool's line names the file as it is, line break and all.
    std::string line = r.out.substr(0, r.out.size() - 1);
    const size_t offset = bytes.size() / 2;
    long value = 0;
    for (size_t i = offset; i < offset + 4; ++i) {
        value += static_cast<unsigned char>(bytes[i]);
    }
    a.writeFile(kUnlistable + "/line",
                line + " " + std::to_string(bytes.size() + offset) + " " + std::to_string(value) + "\n");
}

// A good run A made the recover patch, the run "killed" died in its
// backup, and the good run "next" followed: a whole recover patch was there
// after the kill and after the next run, with nothing left beside it.
void ExpectRecoverPatchKeptThroughAKill(Bench &b)
{
    EXPECT_EQ(b.exitOf("A"), 0);
    EXPECT_EQ(b.exitOf("killed"), 137);
    EXPECT_EQ(b.verifiedAt("killed"), 0) << "no whole recover patch after the kill";
    ExpectRun(b, "next", 0, "R:0");
    EXPECT_EQ(b.verifiedAt("next"), 0) << "no whole recover patch after the next run";
    EXPECT_EQ(b.besideAt("next"), "") << "the killed backup's folder is left beside the recover patch";
    EXPECT_EQ(b.rootMountedAfter("next"), 0);
}

// A repair cleared the kernel's entry on the second boot partition, whose
// list still names it: that is the set a run finds.
void KernelGoneFromSecondBootPartition(Bench &b)
{
    testsupport::Debugfs(*b.a, kBoot2, "rm /zImage");
    b.oldBoot2 = sandbox::deviceFiles(*b.a, kBoot2);
}

// The backup folder as a rollback that was stopped leaves it: the whole old
// set, no record; the partition with the new kernel beside the old files.
void KeptBackupBesideAMix(Bench &b)
{
    b.a->makeDir(kBackup, 0755);
    for (const sandbox::DeviceFile &f : b.oldBoot2) {
        b.a->writeFile(kBackup + f.path, f.bytes);
    }
    b.a->writeFileOnDevice(kBoot2, "/zImage", b.a->readFile(kPatch + "/zImage"));
}

struct FaultCase {
    std::string name;
    RowSetup setup;
    std::function<void(Bench &)> before;  // faults put in place before the steps
    std::string steps;                    // shell lines after kStepsHead; $PATCH is the patch folder
    std::function<void(Bench &)> check;
};

using testcase::PrintTo;

std::vector<FaultCase> Cases()
{
    const std::string killedThenNext = "upgrade killed \"$PATCH\"\nupgrade next \"$PATCH\"\n";
    const std::string oneRun = "upgrade run \"$PATCH\"\n";
    // oneRun ends well, with both boot partitions' sets the patch's.
    auto goodRunWithNewLoader = [](Bench &b) {
        ExpectRun(b, "run", 0, "R:0");
        ExpectNewBootLoader(b);
        EXPECT_TRUE(b.boot2 == b.newBoot2);
    };
    auto failingBios = [] {
        RowSetup s;
        s.biosExitCode = 1;
        return s;
    };
    auto wrapped = [](RowSetup s) {
        s.wrapCalls = true;
        return s;
    };
    // The first run's BIOS fails; the next run's does not.
    const std::string killedThenGood = "upgrade killed \"$PATCH\"\necho 0 > \"/etc/standins/H2OFFT-Lx64$PATCH.status\"\n"
                                       "upgrade next \"$PATCH\"\n";
    // The first run fails at the BIOS on a volume that fills up meanwhile;
    // the second partition's files are listed before it and after it (with
    // whether the backup folder stayed), then the volume is freed and the
    // next run's BIOS succeeds.
    const std::string fullThenGood =
        kBoot2Sum +
        "boot2sum > /tmp/boot2.before\n"
        "upgrade full \"$PATCH\"\n"
        "boot2sum > /tmp/boot2.full\n"
        "if [ -e " + kBackup + " ]; then echo '@backup full'; fi\n"
        "rm -f /volume1/fill\necho 0 > \"/etc/standins/H2OFFT-Lx64$PATCH.status\"\n"
        "upgrade next \"$PATCH\"\n";
    auto smallVolume = [] {
        // Too little room to decompress the system image: it is moved.
        RowSetup s;
        s.volumeBytes = 8ull << 20;
        return s;
    };
    auto volumeOption = [](const std::string &name, const std::string &quoted) {
        return FaultCase{
            name, RowSetup{}, [](Bench &b) { b.a->makeDir("/volume9"); }, "upgrade run \"$PATCH\" -v " + quoted + "\n",
            [](Bench &b) {
                ExpectRun(b, "run", 255, "A:-21");
                EXPECT_TRUE(b.boot2 == b.oldBoot2);
                ExpectNothingStaged(*b.a);
                EXPECT_TRUE(BytesOf(*b.a, kPatch + "/hda1.tgz") == b.systemImage) << "the patch lost its system image";
            }};
    };

    // A good run made the recover patch; the next dies at a rename of its
    // backup, then a run fails before its own backup. The recover patch
    // must be whole under its name, with nothing left beside it.
    auto recoverPatchKill = [](const std::string &name, bool fNoExchange, const std::string &when) {
        RowSetup s;
        s.wrapCalls = true;
        s.noExchange = fNoExchange;
        return FaultCase{name, s, nullptr,
                         "upgrade A \"$PATCH\"\necho '" + when + "' > " + kCallKill +
                             "\nupgrade killed \"$PATCH\"\n"
                             "echo 1 > \"/etc/standins/H2OFFT-Lx64$PATCH.status\"\n"
                             "upgrade next \"$PATCH\"\nverify next\n",
                         [when](Bench &b) {
                             EXPECT_EQ(b.exitOf("A"), 0);
                             const std::string fired = BytesOf(*b.a, kFired);
                             const std::string pattern = "call " + when.substr(when.find(' ') + 1) + "\n";
                             EXPECT_EQ(fnmatch(pattern.c_str(), fired.c_str(), 0), 0) << fired;
                             EXPECT_EQ(b.exitOf("killed"), 137);
                             ExpectRun(b, "next", 21, "P:-21");
                             EXPECT_EQ(b.verifiedAt("next"), 0) << "no whole recover patch after the failing run";
                             EXPECT_EQ(b.besideAt("next"), "") << "left beside the recover patch";
                         }};
    };

    // A good run made the recover patch; the patch then gains a file whose
    // name its list cannot carry. The backup of the next run fails, as a
    // backup failure counts: the run goes on, on a dual-head system it
    // fails with 61; the old recover patch stays whole either way.
    auto unlistableName = [](const std::string &name, const std::string &file, bool fDualHead) {
        return FaultCase{name, RowSetup{},
                         [file, fDualHead](Bench &b) {
                             UnlistableReady(*b.a, file);
                             if (fDualHead) {
                                 b.a->writeFile("/tmp/.dualhead", "");
                             }
                         },
                         "upgrade A \"$PATCH\"\nverify A\n" + kAddUnlistable + "upgrade B \"$PATCH\"\nverify B\n",
                         [fDualHead](Bench &b) {
                             ExpectRun(b, "A", 0, "R:0");
                             EXPECT_EQ(b.verifiedAt("A"), 0);
                             if (fDualHead) {
                                 ExpectRun(b, "B", 61, "C:-61");
                             } else {
                                 ExpectRun(b, "B", 0, "R:0");
                             }
                             EXPECT_TRUE(HasMessage(*b.a, "fail to back up image to /tmpRoot/.ovri/patch"));
                             EXPECT_EQ(b.verifiedAt("B"), 0) << "the recover patch fails the check";
                             EXPECT_EQ(b.besideAt("B"), "") << "left beside the recover patch";
                             EXPECT_TRUE(b.boot2 == b.newBoot2);
                         }};
    };

    // A run with something else than root's own folder at "/tmp/bootmnt":
    // it goes its way, and leaves root's folder there and nothing mounted
    // anywhere in "/tmp", where a link could have led the partition.
    auto hostileMountPoint = [oneRun](const std::string &name, std::function<void(Bench &)> plant,
                                      std::function<void(Bench &)> check) {
        return FaultCase{name, RowSetup{}, plant,
                         // The planted folders and the mount point, not any
                         // folder of "/tmp": the project's own may lie there.
                         oneRun + "echo \"@tmpmounts $(awk '$5 ~ \"^/tmp/(bootmnt|elsewhere|root-only)\"'"
                                  " /proc/self/mountinfo | wc -l)\"\n",
                         [check](Bench &b) {
                             ExpectRun(b, "run", 0, "R:0");
                             EXPECT_TRUE(Said(b, "@tmpmounts 0")) << "something is left mounted in /tmp";
                             EXPECT_TRUE(b.boot2 == b.newBoot2);
                             ExpectNewBootLoader(b);
                             struct stat st;
                             ASSERT_EQ(lstat(b.a->hostPath("/tmp/bootmnt").c_str(), &st), 0);
                             EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0)
                                 << "the mount point is not root's folder";
                             if (check) {
                                 check(b);
                             }
                         }};
    };

    return {
        unlistableName("PatchFileNameWithABlank", "spare kernel", false),
        unlistableName("PatchFileNameEndingInALineBreak", "spare\n", false),
        unlistableName("PatchFileNameWithALineBreak", "spare\nkernel", false),
        unlistableName("PatchFileNameWithABlankOnADualHeadSystem", "spare kernel", true),

        {"TwoRunsAtOnceTheSecondWaits",
         [] {
             RowSetup s;
             s.patchB = true;
             return s;
         }(),
         nullptr,
         // B starts once A has written its first record: A is well under way.
         "upgrade A \"$PATCH\" &\n"
         "i=0\n"
         "while [ ! -s /tmp/update.progress ] && [ \"$i\" -lt 100 ]; do sleep 0.1; i=$((i + 1)); done\n"
         "upgrade B " + kPatchB + "\nwait\n",
         [](Bench &b) {
             EXPECT_EQ(b.exitOf("A"), 0);
             ExpectRun(b, "B", 21, "P:-21");
             EXPECT_EQ(b.seen.ended, (std::vector<std::string>{"A", "B"}));
             EXPECT_TRUE(HasMessage(*b.a, "another update is running, waiting for it to end"));
             EXPECT_TRUE(b.boot2 == b.newBoot2) << "the second boot partition does not hold A's set whole";
             EXPECT_FALSE(b.a->exists(kBackup));
         }},

        {"KilledCopyingTheKernelThenAFailingRunRestoresTheOldSet", failingBios(),
         [](Bench &b) { StepInCopy(*b.a, "zImage", "/tmp/bootmnt*", AtCopy::kHalfThenKill); }, killedThenNext,
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("cp zImage /tmp/bootmnt"));
             EXPECT_EQ(b.exitOf("killed"), 137);
             EXPECT_EQ(b.mountedAfter("killed"), 1) << "the killed run left nothing mounted";
             ExpectRun(b, "next", 21, "P:-21");
             EXPECT_TRUE(b.boot2 == b.oldBoot2) << "the second boot partition does not hold the old set whole";
             EXPECT_FALSE(b.a->exists(kBackup));
             ExpectNothingStaged(*b.a);
         }},

        {"KilledCopyingTheKernelThenAGoodRun", RowSetup{},
         [](Bench &b) { StepInCopy(*b.a, "zImage", "/tmp/bootmnt*", AtCopy::kHalfThenKill); }, killedThenNext,
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("cp zImage /tmp/bootmnt"));
             EXPECT_EQ(b.exitOf("killed"), 137);
             ExpectRun(b, "next", 0, "R:0");
             EXPECT_TRUE(b.boot2 == b.newBoot2) << "the second boot partition does not hold the new set whole";
             EXPECT_FALSE(b.a->exists(kBackup));
         }},

        {"KilledAfterMovingTheImageThenAFailingRunGivesItBack", smallVolume(),
         [](Bench &b) { KillAtStagedImageChecksum(*b.a); },
         "upgrade killed \"$PATCH\"\necho 1 > \"/etc/standins/H2OFFT-Lx64$PATCH.status\"\nupgrade next \"$PATCH\"\n",
         [](Bench &b) {
             ASSERT_TRUE(HasMessage(*b.a, "Move hda1.tgz to OvriUpgrade.tar.gz")) << "the image was not moved";
             EXPECT_TRUE(b.firedAt("cksum OvriUpgrade.tar.gz\n"));
             EXPECT_EQ(b.exitOf("killed"), 137);
             ExpectRun(b, "next", 21, "P:-21");
             EXPECT_TRUE(BytesOf(*b.a, kPatch + "/hda1.tgz") == b.systemImage)
                 << "the system image is not back in the patch, whole";
             ExpectNothingStaged(*b.a);
         }},

        {"KilledAfterMovingTheImageThenAGoodRunStagesIt", smallVolume(),
         [](Bench &b) { KillAtStagedImageChecksum(*b.a); }, killedThenNext,
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("cksum OvriUpgrade.tar.gz\n"));
             EXPECT_EQ(b.exitOf("killed"), 137);
             ExpectRun(b, "next", 0, "R:0");
             ASSERT_TRUE(b.a->exists("/volume1/OvriUpgrade.tar.gz")) << "the system image is not staged";
             EXPECT_TRUE(b.a->readFile("/volume1/OvriUpgrade.tar.gz") == b.systemImage)
                 << "the staged image is not whole";
             EXPECT_FALSE(b.a->exists("/volume1/OvriUpgrade.tar"));
             EXPECT_FALSE(b.a->exists(kPatch + "/hda1.tgz"));
             // The list's one line: the checksum tool's line for the staged
             // image, then its sample.
             std::vector<std::string> list = Lines(BytesOf(*b.a, "/volume1/checksum.ovri"));
             ASSERT_EQ(list.size(), 1u);
             std::string tool = sandbox::checksumLines(*b.a, "/volume1", {"OvriUpgrade.tar.gz"});
             tool = tool.substr(0, tool.find(" OvriUpgrade.tar.gz ") + std::string(" OvriUpgrade.tar.gz ").size());
             EXPECT_EQ(list[0].substr(0, tool.size()), tool);
         }},

        {"KilledCopyingTheBootLoaderThenAGoodRunClearsTheMount", wrapped(RowSetup{}),
         [](Bench &b) { KillAtCall(*b.a, "before rename /tmp/bootmnt/EFI/boot/OvriBootLoader.efi"); },
         killedThenNext,
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("call rename /tmp/bootmnt/EFI/boot/OvriBootLoader.efi"));
             EXPECT_EQ(b.exitOf("killed"), 137);
             EXPECT_EQ(b.mountedAfter("killed"), 1) << "the killed run left nothing mounted";
             ExpectRun(b, "next", 0, "R:0");
             ExpectNewBootLoader(b);
             EXPECT_TRUE(b.boot2 == b.newBoot2);
         }},

        // The loader and its list are in place; the version file is being
        // written.
        {"KilledWritingTheBootLoaderVersionThenAGoodRunRecordsIt", wrapped(RowSetup{}),
         [](Bench &b) { KillAtCall(*b.a, "after open-w /tmp/bootmnt/GRUB_VER*"); }, killedThenNext,
         [](Bench &b) {
             ExpectKilledThenAGoodRun(b, "call open-w /tmp/bootmnt/GRUB_VER");
             ExpectNewBootLoader(b);
             ExpectNoVersionFileLeftBeside(b);
             EXPECT_TRUE(b.boot2 == b.newBoot2);
         }},

        // What a version file cut short by a power cut leaves: the loader
        // beside it may be any.
        {"EmptyBootLoaderVersionOnTheFactoryPartitionRewritesTheLoader", RowSetup{},
         [](Bench &b) { b.a->writeFileOnDevice(kBoot1, "/GRUB_VER", ""); }, oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 0, "R:0");
             ExpectNewBootLoader(b);
         }},

        // The rename over the loader fails for ever on such a partition:
        // the run repairs it first, and a factory-only run too.
        {"CutFactoryPartitionIsRepairedBeforeTheRun", RowSetup{},
         [](Bench &b) { CutFactoryPartition(b, false); }, oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 0, "R:0");
             ExpectFactoryPartitionRepaired(b);
             EXPECT_TRUE(b.boot2 == b.newBoot2);
         }},

        {"CutFactoryPartitionIsRepairedBeforeAFactoryOnlyRun", RowSetup{},
         [](Bench &b) { CutFactoryPartition(b, false); }, "upgrade factory \"$PATCH\" -f \"$PATCH\"\n",
         [](Bench &b) {
             EXPECT_EQ(b.exitOf("factory"), 0);
             ExpectFactoryPartitionRepaired(b);
         }},

        // The repair drops the loader's name; the versions call for nothing.
        {"RepairedFactoryPartitionGetsItsLoaderWhateverTheVersionsSay", RowSetup{},
         [](Bench &b) { CutFactoryPartition(b, true); }, oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 0, "R:0");
             ExpectFactoryPartitionRepaired(b);
         }},

        // The run that repaired the partition dies before the loader is in
        // place; the next one finds a clean partition, and must still know
        // that its loader set is to be written. What tells it must be on the
        // disk before the run goes on, as a cut would otherwise lose it.
        {"RepairedFactoryPartitionThenKilledBeforeTheLoaderThenAGoodRunWritesIt", wrapped(RowSetup{}),
         [](Bench &b) {
             CutFactoryPartition(b, true);
             KillAtCall(*b.a, "before rename /tmp/bootmnt/EFI/boot/OvriBootLoader.efi");
         },
         "upgrade killed \"$PATCH\"\ncp " + kCalls + " /tmp/calls.killed\nupgrade next \"$PATCH\"\n",
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("call rename /tmp/bootmnt/EFI/boot/OvriBootLoader.efi"));
             EXPECT_EQ(b.exitOf("killed"), 137);
             ExpectRun(b, "next", 0, "R:0");
             ExpectFactoryPartitionRepaired(b);
             const std::vector<std::string> calls = UpdaterCalls(b, false, "/tmp/calls.killed");
             const size_t marked = DurableAt(calls, "/tmp/bootmnt/GRUB_VER");
             ASSERT_NE(marked, kNever) << "the version file is not put in place durably after the repair";
             EXPECT_LT(marked, CallAt(calls, "open-w /tmp/bootmnt/EFI/boot/OvriBootLoader.efi."));
             EXPECT_TRUE(b.boot2 == b.newBoot2);
         }},

        // Nothing but the loader set's own list calls for it to be written.
        {"FactoryLoaderGoneUnderTheCurrentVersionIsWrittenAgain", RowSetup{}, FactoryLoaderGone, oneRun,
         goodRunWithNewLoader},
        {"FactoryLoaderDamagedUnderTheCurrentVersionIsWrittenAgain", RowSetup{}, FactoryLoaderDamaged, oneRun,
         goodRunWithNewLoader},

        // The run that repaired the partition dies before its version file
        // is emptied: the next one finds it clean, under the patch's version,
        // without its loader.
        {"RepairedFactoryPartitionThenKilledBeforeTheVersionIsClearedThenAGoodRunWritesTheLoader",
         wrapped(RowSetup{}),
         [](Bench &b) {
             CutFactoryPartition(b, true);
             KillAtCall(*b.a, "before rename /tmp/bootmnt/GRUB_VER*");
         },
         killedThenNext,
         [](Bench &b) {
             ExpectKilledThenAGoodRun(b, "call rename /tmp/bootmnt/GRUB_VER");
             ExpectFactoryPartitionRepaired(b);
             ExpectNoVersionFileLeftBeside(b);
             EXPECT_TRUE(b.boot2 == b.newBoot2);
         }},

        // A power cut loses what is not on the disk: the loader and its list
        // must be there before the version that vouches for them is written.
        {"BootLoaderSetReachesTheDiskBeforeItsVersion", wrapped(RowSetup{}), nullptr, oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 0, "R:0");
             const std::vector<std::string> calls = UpdaterCalls(b);
             const size_t loader = DurableAt(calls, "/tmp/bootmnt/EFI/boot/OvriBootLoader.efi");
             const size_t list = DurableAt(calls, "/tmp/bootmnt/EFI/boot/checksum.ovri");
             const size_t version = CallAt(calls, "open-w /tmp/bootmnt/GRUB_VER.");
             ASSERT_NE(loader, kNever) << "the loader is not synced and renamed into place";
             ASSERT_NE(list, kNever) << "the loader's list is not synced and renamed into place";
             ASSERT_NE(version, kNever) << "the version file is not written beside its place";
             EXPECT_LT(loader, version);
             EXPECT_LT(list, version);
             EXPECT_NE(DurableAt(calls, "/tmp/bootmnt/GRUB_VER"), kNever)
                 << "the version file is not synced and renamed into place";
         }},

        // A power cut loses what is not on the disk: the backup folder's
        // entry before the partition is written, each image before the list
        // that vouches for it, the end of the install record before the run
        // goes on to the factory partition.
        {"SecondBootPartitionSetReachesTheDiskBeforeItsList", wrapped(RowSetup{}),
         [](Bench &b) {
             WrapToolCalls(*b.a, "/usr/bin/mkdir");
             WrapToolCalls(*b.a, "/usr/bin/cp");
         },
         oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 0, "R:0");
             const std::vector<std::string> calls = UpdaterCalls(b, true);
             const size_t made = CallAt(calls, "mkdir " + kBackup, 0, true);
             ASSERT_NE(made, kNever) << "the backup folder is not made";
             const size_t firstWrite = CallAt(calls, "open-w /tmp/bootmnt/", made);
             ASSERT_NE(firstWrite, kNever) << "nothing is written on the partition";
             EXPECT_TRUE(SyncedBetween(calls, "/volume1", made, firstWrite))
                 << "the backup folder's entry is not on the disk before the partition is written";
             // The new list's temporary file takes the list's name.
             const size_t list = CallAt(calls, "rename /tmp/bootmnt/checksum.ovri.");
             ASSERT_NE(list, kNever) << "the partition's list is not renamed into place";
             for (const char *image : {"zImage", "rd.gz", "grub_cksum.ovri"}) {
                 const std::string path = std::string("/tmp/bootmnt/") + image;
                 size_t written = kNever;
                 for (size_t i = CallAt(calls, "open-w " + path, 0, true); i != kNever && i < list;
                      i = CallAt(calls, "open-w " + path, i + 1, true)) {
                     written = i;
                 }
                 ASSERT_NE(written, kNever) << image << " is not written before the list";
                 EXPECT_TRUE(SyncedBetween(calls, path, written, list))
                     << image << " is not on the disk before the list";
             }
             const std::string record = kBackup + "/.installing";
             const size_t ended = CallAt(calls, "unlink " + record, CallAt(calls, "rename " + record + "."), true);
             ASSERT_NE(ended, kNever) << "the install record is not removed";
             EXPECT_LT(CallAt(calls, "fsync " + kBackup, ended, true), CallAt(calls, "open-w /tmp/bootmnt/", ended))
                 << "the install record's removal is not on the disk before the factory partition is written";
         }},

        // A run completed and staged its files; a second run then fails
        // with a rollback: another patch, and the same patch again.
        {"CompletedRunThenAFailingRunOfAnotherPatchKeepsWhatTheFirstStaged",
         [] {
             RowSetup s;
             s.patchB = true;
             return s;
         }(),
         nullptr, "upgrade A \"$PATCH\"\nstaged > /tmp/staged.A\nupgrade B " + kPatchB + "\nstaged > /tmp/staged.B\n",
         [](Bench &b) { ExpectFirstStagingKept(b); }},

        {"CompletedRunThenTheSamePatchFailingKeepsWhatItStaged", RowSetup{}, nullptr,
         "upgrade A \"$PATCH\"\nstaged > /tmp/staged.A\necho 1 > \"/etc/standins/H2OFFT-Lx64$PATCH.status\"\n"
         "upgrade B \"$PATCH\"\nstaged > /tmp/staged.B\n",
         [](Bench &b) { ExpectFirstStagingKept(b); }},

        // The first run moved its image; the second, of another patch with
        // the same boot images and another system image, stages its own
        // under the same name, and the first patch gets its image back
        // rather than lose it. Both patches lie off the small volume, whose
        // room the moves need.
        {"CompletedRunThenACompletedRunOfAnotherPatchGivesTheFirstItsImageBack",
         [&] {
             RowSetup s = smallVolume();
             s.patchDir = "/var/tmp/patch";
             return s;
         }(),
         [](Bench &b) {
             sandbox::SamplePatchOptions other;
             other.dir = "/var/tmp/patchB";
             other.updater = OVRI_UPDATER_BIN;
             other.systemBytes = 3u << 20;
             sandbox::makeSamplePatch(*b.a, other);
         },
         "upgrade A \"$PATCH\"\nupgrade B /var/tmp/patchB\n",
         [](Bench &b) {
             ExpectRun(b, "A", 0, "R:0");
             ExpectRun(b, "B", 0, "R:0");
             EXPECT_EQ(logmatch::CountLogged(*b.a, "updater:# Move hda1.tgz to OvriUpgrade.tar.gz"), 2)
                 << "the images were not moved";
             EXPECT_TRUE(BytesOf(*b.a, "/var/tmp/patch/hda1.tgz") == b.systemImage)
                 << "the first patch did not get its image back, whole";
             EXPECT_FALSE(b.a->exists("/var/tmp/patchB/hda1.tgz"));
             EXPECT_TRUE(b.a->exists("/volume1/OvriUpgrade.tar.gz"));
             EXPECT_FALSE(BytesOf(*b.a, "/volume1/OvriUpgrade.tar.gz") == b.systemImage)
                 << "the second run staged the first patch's image";
         }},

        {"KilledInTheSystemMigrationBackupThenAFailingRunUnmountsTheSystemPartition", RowSetup{},
         [](Bench &b) { StepInCopy(*b.a, "zImage", "/tmpRoot/.ovri/patch*", AtCopy::kHalfThenKill); },
         "upgrade killed \"$PATCH\"\necho 1 > \"/etc/standins/H2OFFT-Lx64$PATCH.status\"\nupgrade next \"$PATCH\"\n",
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("cp zImage /tmpRoot/.ovri/patch"));
             EXPECT_EQ(b.exitOf("killed"), 137);
             EXPECT_EQ(b.rootMountedAfter("killed"), 1) << "the killed run left nothing mounted";
             ExpectRun(b, "next", 21, "P:-21");
             EXPECT_EQ(b.rootMountedAfter("next"), 0) << "the system partition is still mounted at /tmpRoot";
             EXPECT_TRUE(b.boot2 == b.newBoot2) << "the second boot partition does not hold the killed run's set";
         }},

        // The list and the success line vouch for the staged files: these
        // must be on the disk first.
        {"StagedFilesReachTheDiskBeforeTheListAndTheSuccessLine", wrapped(RowSetup{}), nullptr, oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 0, "R:0");
             const std::vector<std::string> calls = UpdaterCalls(b);
             const size_t image = CallAt(calls, "open-w /volume1/OvriUpgrade.tar", 0, true);
             const size_t list = CallAt(calls, "open-w /volume1/checksum.ovri.");
             ASSERT_NE(image, kNever) << "the image was not decompressed onto the volume";
             ASSERT_NE(list, kNever) << "the volume's list is not written beside its place";
             const size_t imageSynced = CallAt(calls, "sync /volume1", image, true);
             EXPECT_LT(imageSynced, list) << "the image is not on the disk before its list";
             size_t lastArchive = kNever;
             for (size_t i = 0; i < calls.size(); ++i) {
                 if (calls[i].rfind("rename ", 0) == 0 &&
                     calls[i].find(" /volume1/OvriUpgradeOvrihdpackImg.txz") != std::string::npos) {
                     lastArchive = i;
                 }
             }
             ASSERT_NE(lastArchive, kNever) << "the archives were not moved";
             size_t successLine = kNever;
             for (size_t i = lastArchive; i < calls.size(); ++i) {
                 if (calls[i] == "open-w /var/log/ovriupdate.log") {
                     successLine = i;
                 }
             }
             ASSERT_NE(successLine, kNever) << "no update-log line after the archives";
             EXPECT_LT(CallAt(calls, "sync /volume1", lastArchive, true), successLine)
                 << "the archives are not on the disk before the success line";
         }},

        // A good run made the recover patch; the next run dies while it
        // copies the new one.
        {"KilledInTheSystemMigrationBackupKeepsARecoverPatchWhole", RowSetup{},
         [](Bench &b) {
             StepInCopy(*b.a, "zImage", "/tmpRoot/.ovri/patch*", AtCopy::kHalfThenKill);
             b.a->writeFile("/etc/standins/fault-cp.armed", "0\n");
         },
         "upgrade A \"$PATCH\"\necho 1 > /etc/standins/fault-cp.armed\nupgrade killed \"$PATCH\"\n"
         "verify killed\nupgrade next \"$PATCH\"\nverify next\n",
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("cp zImage /tmpRoot/.ovri/patch"));
             ExpectRecoverPatchKeptThroughAKill(b);
         }},

        // The recover patch is about to take its name; the old one must
        // still be whole, wherever it is.
        {"KilledBeforeTheRecoverPatchTakesItsNameKeepsTheOldOne", wrapped(RowSetup{}), nullptr,
         "upgrade A \"$PATCH\"\necho 'before rename /tmpRoot/.ovri/patch' > " + kCallKill +
             "\nupgrade killed \"$PATCH\"\nverify killed\nupgrade next \"$PATCH\"\nverify next\n",
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("call rename /tmpRoot/.ovri/patch"));
             ExpectRecoverPatchKeptThroughAKill(b);
         }},

        recoverPatchKill("KilledAfterTheOldRecoverPatchStepsAsideWithoutExchange", true,
                         "after rename /tmpRoot/.ovri/patch.??????"),
        recoverPatchKill("KilledBeforeTheNewRecoverPatchTakesItsNameWithoutExchange", true,
                         "before rename /tmpRoot/.ovri/patch"),
        recoverPatchKill("KilledAfterTheNewRecoverPatchTookItsNameWithoutExchange", true,
                         "after rename /tmpRoot/.ovri/patch"),
        recoverPatchKill("KilledAfterTheRecoverPatchExchange", false, "after rename /tmpRoot/.ovri/patch"),

        // Without the exchange the name is empty between the two renames: the
        // first must be on the disk before the second.
        {"RecoverPatchRenamesWithoutExchangeEachReachTheDisk",
         [] {
             RowSetup s;
             s.wrapCalls = true;
             s.noExchange = true;
             return s;
         }(),
         nullptr, "upgrade A \"$PATCH\"\n: > " + kCalls + "\nupgrade B \"$PATCH\"\nverify B\n",
         [](Bench &b) {
             EXPECT_EQ(b.exitOf("A"), 0);
             EXPECT_EQ(b.exitOf("B"), 0);
             EXPECT_EQ(b.verifiedAt("B"), 0);
             EXPECT_EQ(b.besideAt("B"), "") << "left beside the recover patch";
             const std::string folder = "/tmpRoot/.ovri/patch";
             const std::vector<std::string> calls = UpdaterCalls(b);
             size_t aside = kNever;
             size_t put = kNever;
             for (size_t i = 0; i < calls.size(); ++i) {
                 const std::string &c = calls[i];
                 if (aside == kNever && c.rfind("rename " + folder + " " + folder + ".", 0) == 0) {
                     aside = i;
                 }
                 if (aside != kNever && put == kNever && c.rfind("rename " + folder + ".", 0) == 0 &&
                     c.compare(c.size() - folder.size() - 1, std::string::npos, " " + folder) == 0) {
                     put = i;
                 }
             }
             ASSERT_NE(aside, kNever) << "the old recover patch does not step aside by a rename";
             ASSERT_NE(put, kNever) << "the new recover patch does not take its name by a rename";
             EXPECT_LT(CallAt(calls, "fsync /tmpRoot/.ovri", aside, true), put)
                 << "the old one's rename is not on the disk before the new one's";
         }},

        // A power cut at any moment must find a whole recover patch: the new
        // one is on the disk before it takes the name, and the old one is
        // removed only after.
        {"RecoverPatchTakesItsNameWholeByARename", wrapped(RowSetup{}), nullptr,
         "upgrade A \"$PATCH\"\n: > " + kCalls + "\nupgrade B \"$PATCH\"\n",
         [](Bench &b) {
             EXPECT_EQ(b.exitOf("A"), 0);
             EXPECT_EQ(b.exitOf("B"), 0);
             const std::string folder = "/tmpRoot/.ovri/patch";
             const std::vector<std::string> calls = UpdaterCalls(b, true);
             size_t put = kNever;
             for (size_t i = 0; i < calls.size() && put == kNever; ++i) {
                 const std::string &c = calls[i];
                 if (c.rfind("rename " + folder + ".", 0) == 0 && c.size() > folder.size() &&
                     c.compare(c.size() - folder.size() - 1, std::string::npos, " " + folder) == 0) {
                     put = i;
                 }
             }
             ASSERT_NE(put, kNever) << "the recover patch does not take its name by a rename";
             for (size_t i = 0; i < put; ++i) {
                 EXPECT_NE(calls[i].rfind("unlink " + folder + "/", 0), 0u) << "removed before the rename: " << calls[i];
             }
             size_t lastCopy = kNever;
             for (size_t i = 0; i < put; ++i) {
                 if (calls[i].rfind("open-w " + folder + ".", 0) == 0) {
                     lastCopy = i;
                 }
             }
             ASSERT_NE(lastCopy, kNever) << "the new recover patch is not made beside the old one";
             EXPECT_LT(CallAt(calls, "sync /tmpRoot", lastCopy, true), put)
                 << "the new recover patch is not on the disk before it takes the name";
         }},

        // Recover patches that dead runs left beside an empty name: a newer
        // one cut short, the newest whole one, an older whole one of another
        // patch, their names in the reverse order of their times. The run
        // puts the newest whole one back, durably, even though it fails
        // before its own backup.
        {"RecoverPatchPutBackIsTheNewestWholeLeftover",
         [] {
             RowSetup s;
             s.patchB = true;
             s.wrapCalls = true;
             return s;
         }(),
         nullptr,
         "sums() { (cd \"$1\" && find . -type f | sort | xargs -r md5sum); }\n"
         "echo 0 > /etc/standins/H2OFFT-Lx64" + kPatchB + ".status\nupgrade B " + kPatchB + "\n"
         "mkdir -p /mnt/sys && mount /dev/md0 /mnt/sys && cp -a /mnt/sys/.ovri/patch /var/tmp/recover.B && "
         "umount /mnt/sys\n"
         "upgrade A \"$PATCH\"\n"
         "mount /dev/md0 /mnt/sys && (\n"
         "    cd /mnt/sys/.ovri && mv patch patch.mmmmmm && cp -a /var/tmp/recover.B patch.zzzzzz &&\n"
         "    cp -a patch.mmmmmm patch.aaaaaa && truncate -s -1 patch.aaaaaa/zImage &&\n"
         "    touch -d '2021-01-01 00:00' patch.zzzzzz && touch -d '2022-01-01 00:00' patch.mmmmmm &&\n"
         "    touch -d '2023-01-01 00:00' patch.aaaaaa && sums patch.mmmmmm > /var/tmp/sums.A &&\n"
         "    sums patch.zzzzzz > /var/tmp/sums.B\n"
         ")\numount /mnt/sys\n"
         "echo 1 > \"/etc/standins/H2OFFT-Lx64$PATCH.status\"\n: > " + kCalls + "\nupgrade next \"$PATCH\"\n"
         "cp " + kCalls + " /tmp/calls.next\nverify next\n"
         "mount /dev/md0 /mnt/sys && sums /mnt/sys/.ovri/patch > /var/tmp/sums.next\numount /mnt/sys\n",
         [](Bench &b) {
             EXPECT_EQ(b.exitOf("B"), 0);
             EXPECT_EQ(b.exitOf("A"), 0);
             ExpectRun(b, "next", 21, "P:-21");
             EXPECT_EQ(b.verifiedAt("next"), 0) << "no whole recover patch after the run";
             EXPECT_EQ(b.besideAt("next"), "") << "left beside the recover patch";
             const std::string newest = BytesOf(*b.a, "/var/tmp/sums.A");
             ASSERT_NE(newest.find(" ./zImage\n"), std::string::npos) << newest;
             ASSERT_NE(newest, BytesOf(*b.a, "/var/tmp/sums.B")) << "the two recover patches are alike";
             EXPECT_EQ(BytesOf(*b.a, "/var/tmp/sums.next"), newest)
                 << "the recover patch put back is not the newest whole one";
             const std::vector<std::string> calls = UpdaterCalls(b, false, "/tmp/calls.next");
             const size_t put =
                 CallAt(calls, "rename /tmpRoot/.ovri/patch.mmmmmm /tmpRoot/.ovri/patch", 0, true);
             ASSERT_NE(put, kNever) << "the newest whole one is not put back by a rename";
             EXPECT_TRUE(SyncedBetween(calls, "/tmpRoot/.ovri", put, CallAt(calls, "open-w ", put)))
                 << "the rename that puts it back is not on the disk before the run goes on";
         }},

        // Killed between a temporary file's creation and its rename: the
        // boot partition's list during the install, the volume's list.
        {"KilledBeforeTheBootListsRenameThenAGoodRunLeavesNoTemporaryFile", wrapped(RowSetup{}),
         [](Bench &b) { KillAtCall(*b.a, "before rename /tmp/bootmnt/checksum.ovri"); }, killedThenNext,
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("call rename /tmp/bootmnt/checksum.ovri"));
             EXPECT_EQ(b.exitOf("killed"), 137);
             ExpectRun(b, "next", 0, "R:0");
             // The whole new set and nothing else: the row's common check.
             EXPECT_TRUE(b.boot2 == b.newBoot2);
         }},

        {"KilledBeforeTheVolumesListRenameThenAGoodRunLeavesNoTemporaryFile", wrapped(RowSetup{}),
         [](Bench &b) { KillAtCall(*b.a, "before rename /volume1/checksum.ovri"); }, killedThenNext,
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("call rename /volume1/checksum.ovri"));
             EXPECT_EQ(b.exitOf("killed"), 137);
             ExpectRun(b, "next", 0, "R:0");
             sandbox::RunResult left = b.a->run({"/bin/sh", "-c", "ls -a /volume1 | grep '^checksum\\.ovri\\.' || true"});
             EXPECT_EQ(left.out, "") << "temporary files are left on the volume";
             EXPECT_TRUE(b.boot2 == b.newBoot2);
         }},

        {"HostileChecksumListFifo", RowSetup{},
         [](Bench &b) { PlantFifo(*b.a, kPatch + "/checksum.ovri", 0); }, oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 16, "P:-16");
             EXPECT_TRUE(b.boot2 == b.oldBoot2);
         }},

        {"HostileVersionLinkToDevZero", RowSetup{},
         [](Bench &b) {
             b.a->remove(kPatch + "/VERSION");
             b.a->symlink("/dev/zero", kPatch + "/VERSION");
         },
         oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 7, "A:-7");
             EXPECT_TRUE(b.boot2 == b.oldBoot2);
         }},

        {"HostileGrubVersionFifo", RowSetup{}, [](Bench &b) { PlantFifo(*b.a, kPatch + "/GRUB_VER", 0); }, oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 0, "R:0");
             // The patch's version cannot be read: no reason to rewrite.
             EXPECT_TRUE(sandbox::deviceFiles(*b.a, kBoot1) == b.oldBoot1);
             EXPECT_TRUE(b.boot2 == b.newBoot2);
         }},

        {"HostileSystemImageFifo", RowSetup{}, [](Bench &b) { PlantFifo(*b.a, kPatch + "/hda1.tgz", 0); }, oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 26, "C:-26");
             EXPECT_TRUE(b.boot2 == b.oldBoot2);
             ExpectNothingStaged(*b.a);
         }},

        {"PlantedProgressFifo", RowSetup{}, [](Bench &b) { PlantFifo(*b.a, kProgress, kUser); }, oneRun,
         [](Bench &b) {
             EXPECT_EQ(b.exitOf("run"), 0);
             ExpectOwnProgressFile(*b.a, "R:0");
         }},

        {"PlantedProgressLockedByTheUser", RowSetup{}, [](Bench &b) { PlantUserProgressFile(*b.a, "X:0"); },
         kUserHoldsProgressLock,
         [](Bench &b) {
             EXPECT_TRUE(HolderHeldToTheEnd(b));
             EXPECT_EQ(b.exitOf("run"), 0);
             ExpectOwnProgressFile(*b.a, "R:0");
         }},

        {"PlantedProgressLockedByTheUserAndAFailingRun", failingBios(),
         [](Bench &b) { PlantUserProgressFile(*b.a, "R:0"); }, kUserHoldsProgressLock,
         [](Bench &b) {
             EXPECT_TRUE(HolderHeldToTheEnd(b));
             EXPECT_EQ(b.exitOf("run"), 21);
             ExpectOwnProgressFile(*b.a, "P:-21");
         }},

        // A hard link cannot cross file systems: the victim sits on the
        // appliance's "/tmp" beside the link, in a folder only root writes.
        {"PlantedProgressHardLinkToARootFile", RowSetup{},
         [](Bench &b) {
             b.a->makeDir("/tmp/root-only", 0755);
             b.a->writeFile("/tmp/root-only/victim-file", "root's own data\n", 0644);
             if (link(b.a->hostPath("/tmp/root-only/victim-file").c_str(), b.a->hostPath(kProgress).c_str()) != 0) {
                 throw std::runtime_error("cannot plant the hard link");
             }
         },
         oneRun,
         [](Bench &b) {
             EXPECT_EQ(b.exitOf("run"), 0);
             ExpectOwnProgressFile(*b.a, "R:0");
             EXPECT_EQ(BytesOf(*b.a, "/tmp/root-only/victim-file"), "root's own data\n");
         }},

        // A local user's folder, with something in it, at a status file's
        // name.
        {"PlantedProgressDirectory", RowSetup{}, [](Bench &b) { PlantUserFolder(*b.a, kProgress); }, oneRun,
         [](Bench &b) {
             EXPECT_EQ(b.exitOf("run"), 0);
             ExpectOwnProgressFile(*b.a, "R:0");
         }},

        {"PlantedVerdictDirectory", RowSetup{},
         [](Bench &b) {
             PlantUserFolder(*b.a, kVerdict);
             CopyStrings(b);
         },
         "upgrade check \"$PATCH\" -p\n",
         [](Bench &b) {
             struct stat st;
             ASSERT_EQ(lstat(b.a->hostPath(kVerdict).c_str(), &st), 0) << "no verdict";
             EXPECT_TRUE(S_ISREG(st.st_mode)) << "the verdict is no regular file";
             EXPECT_EQ(st.st_uid, 0u);
             EXPECT_EQ(BytesOf(*b.a, kVerdict).rfind("can_continue=", 0), 0u) << BytesOf(*b.a, kVerdict);
         }},

        // A check killed between its verdict's temporary file and the
        // rename: the next check takes root's dead file away and keeps what
        // a local user put under such a name.
        {"KilledBeforeTheVerdictsRenameThenTheNextCheckRemovesOnlyRootsTemporaryFile", wrapped(RowSetup{}),
         [](Bench &b) {
             KillAtCall(*b.a, "before rename " + kVerdict);
             CopyStrings(b);
             b.a->writeFile(kVerdict + ".User01", "the user's\n", 0644, kUser, kUser);
         },
         "upgrade killed \"$PATCH\" -p\nls -a /tmp | grep '^customized_reason\\.' > /var/log/left.killed\n"
         "upgrade next \"$PATCH\" -p\nls -a /tmp | grep '^customized_reason\\.' > /var/log/left.next\n",
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("call rename " + kVerdict));
             EXPECT_EQ(b.exitOf("killed"), 137);
             const std::vector<std::string> killed = Lines(BytesOf(*b.a, "/var/log/left.killed"));
             ASSERT_EQ(killed.size(), 2u) << "the killed check left no temporary verdict";
             EXPECT_EQ(Lines(BytesOf(*b.a, "/var/log/left.next")), std::vector<std::string>{"customized_reason.User01"});
             EXPECT_EQ(BytesOf(*b.a, kVerdict + ".User01"), "the user's\n");
             EXPECT_EQ(BytesOf(*b.a, kVerdict).rfind("can_continue=", 0), 0u) << BytesOf(*b.a, kVerdict);
         }},

        {"PlantedMessageFifo", RowSetup{}, [](Bench &b) { PlantFifo(*b.a, "/tmp/update.message", kUser); }, oneRun,
         [](Bench &b) {
             EXPECT_EQ(b.exitOf("run"), 0);
             ExpectOwnProgressFile(*b.a, "R:0");
         }},

        // A name that cannot be freed costs the user interface the records,
        // never the update: the run ends as it would, each record dropped
        // and logged.
        {"ProgressNameAMountPoint", RowSetup{}, [](Bench &b) { MountAtName(*b.a, kProgress); }, oneRun,
         [](Bench &b) {
             EXPECT_EQ(b.exitOf("run"), 0);
             EXPECT_TRUE(b.boot2 == b.newBoot2) << "the second boot partition does not hold the new set whole";
             EXPECT_TRUE(b.a->exists("/volume1/OvriUpgrade.tar")) << "the system image is not staged";
             EXPECT_TRUE(logmatch::LoggedLine(*b.a, "updater_util:# fail to write /tmp/update.progress [-1], record dropped"));
         }},

        {"MessageNameAMountPointAndASystemBelowTheFloor", RowSetup{},
         [](Bench &b) {
             MountAtName(*b.a, "/tmp/update.message");
             SystemBelowTheFloor(*b.a);
         },
         oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 20, "A:-20");
             EXPECT_TRUE(b.boot2 == b.oldBoot2);
             EXPECT_TRUE(logmatch::LoggedLine(*b.a, "updater:# Failed to OLIBCFileSetKeyValue[0x*"));
             sandbox::RunResult left =
                 b.a->run({"/bin/sh", "-c", "ls -a /tmp | grep '^update\\.message\\.' || true"});
             EXPECT_EQ(left.out, "") << "the message's temporary files are left in /tmp";
         }},

        // What a local user put at the boot partitions' mount point.
        hostileMountPoint("HostileBootMountPointLinkToAUsersFolder",
                          [](Bench &b) {
                              PlantUserFolder(*b.a, "/tmp/elsewhere");
                              b.a->symlink("/tmp/elsewhere", "/tmp/bootmnt");
                              if (lchown(b.a->hostPath("/tmp/bootmnt").c_str(), kUser, kUser) != 0) {
                                  throw std::runtime_error("cannot give the link to the user");
                              }
                          },
                          [](Bench &b) {
                              sandbox::RunResult r = b.a->run({"/bin/sh", "-c", "cd /tmp/elsewhere && ls -A"});
                              EXPECT_EQ(r.out, "mine\n") << "the folder behind the link changed";
                          }),
        // Root's own folder is no mount point either when a link leads to
        // it: the partition would cover what root keeps there. The link is
        // root's too, so that the kernel's guard of links in sticky folders
        // would let a mount follow it.
        hostileMountPoint("HostileBootMountPointLinkToRootsFolder",
                          [](Bench &b) {
                              b.a->makeDir("/tmp/root-only", 0755);
                              b.a->writeFile("/tmp/root-only/own", "root's own\n", 0644);
                              b.a->symlink("/tmp/root-only", "/tmp/bootmnt");
                          },
                          [](Bench &b) {
                              sandbox::RunResult r = b.a->run({"/bin/sh", "-c", "cd /tmp/root-only && ls -A"});
                              EXPECT_EQ(r.out, "own\n") << "the folder behind the link changed";
                              EXPECT_EQ(BytesOf(*b.a, "/tmp/root-only/own"), "root's own\n");
                          }),
        hostileMountPoint("HostileBootMountPointFifo", [](Bench &b) { PlantFifo(*b.a, "/tmp/bootmnt", kUser); },
                          nullptr),
        hostileMountPoint("HostileBootMountPointUsersFolder", [](Bench &b) { PlantUserFolder(*b.a, "/tmp/bootmnt"); },
                          [](Bench &b) {
                              std::vector<std::string> aside;
                              for (const auto &e : std::filesystem::directory_iterator(b.a->hostPath("/tmp"))) {
                                  if (e.path().filename().string().rfind("bootmnt.aside.", 0) == 0) {
                                      aside.push_back("/tmp/" + e.path().filename().string());
                                  }
                              }
                              ASSERT_EQ(aside.size(), 1u) << "the user's folder is not aside";
                              struct stat st;
                              ASSERT_EQ(lstat(b.a->hostPath(aside[0]).c_str(), &st), 0);
                              EXPECT_EQ(st.st_uid, kUser);
                              EXPECT_EQ(BytesOf(*b.a, aside[0] + "/mine"), "the user's\n");
                          }),
        hostileMountPoint("HostileBootMountPointRootsFile",
                          [](Bench &b) { b.a->writeFile("/tmp/bootmnt", "root's own file\n"); }, nullptr),

        {"FullVolumeFailsTheBackup",
         [] {
             // The patch lies elsewhere; the volume cannot take the kernel.
             RowSetup s;
             s.volumeBytes = 64u << 10;
             s.patchDir = "/var/tmp/patch";
             return s;
         }(),
         nullptr, oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 15, "P:-15");
             EXPECT_TRUE(HasMessage(*b.a, "failed to backup images"));
             EXPECT_TRUE(b.boot2 == b.oldBoot2) << "the second boot partition changed";
         }},

        {"UserShellInTheMountedBootPartition", RowSetup{},
         [](Bench &b) { StepInCopy(*b.a, "zImage", "/tmp/bootmnt*", AtCopy::kUserShellInBootMount); }, oneRun,
         [](Bench &b) {
             ASSERT_EQ(BytesOf(*b.a, "/tmp/user-shell.cwd"), "/tmp/bootmnt\n") << "the user's shell never got in";
             ExpectRun(b, "run", 0, "R:0");
             EXPECT_FALSE(logmatch::HasMessageStartingWith(*b.a, "failed to verify images"));
             EXPECT_TRUE(b.boot2 == b.newBoot2) << "the second boot partition does not hold the new set whole";
         }},

        volumeOption("VolumeOptionUnmountedFolder", "/volume9"),
        volumeOption("VolumeOptionEmpty", "''"),
        volumeOption("VolumeOptionWithABlank", "'x y'"),

        // The install was verified and its record ended; the BIOS then
        // fails and the rollback dies between the kernel and the ramdisk.
        {"KilledRestoringAfterAVerifiedInstallThenAFailingRunRestoresTheOldSet", wrapped(failingBios()),
         [](Bench &b) { KillAtCall(*b.a, "before rename /tmp/bootmnt/rd.gz"); }, killedThenNext,
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("call rename /tmp/bootmnt/rd.gz"));
             EXPECT_EQ(b.exitOf("killed"), 137);
             ExpectRun(b, "next", 21, "P:-21");
             EXPECT_TRUE(b.boot2 == b.oldBoot2) << "the second boot partition does not hold the old set whole";
             EXPECT_FALSE(b.a->exists(kBackup));
             ExpectNothingStaged(*b.a);
         }},

        {"KilledRestoringAfterAVerifiedInstallThenAGoodRun", wrapped(failingBios()),
         [](Bench &b) { KillAtCall(*b.a, "before rename /tmp/bootmnt/rd.gz"); }, killedThenGood,
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("call rename /tmp/bootmnt/rd.gz"));
             EXPECT_EQ(b.exitOf("killed"), 137);
             ExpectRun(b, "next", 0, "R:0");
             EXPECT_TRUE(b.boot2 == b.newBoot2) << "the second boot partition does not hold the new set whole";
             EXPECT_FALSE(b.a->exists(kBackup));
         }},

        // The install record cannot be written again for the restore: the
        // old set goes back all the same, verified, and only then does the
        // backup folder go.
        {"FullVolumeWhenTheBiosFailsStillRestoresTheOldSet", failingBios(),
         [](Bench &b) { FillVolumeAtBiosFlash(*b.a, false); }, fullThenGood,
         [](Bench &b) {
             ExpectFullVolumeThenAGoodRun(b);
             ASSERT_NE(BytesOf(*b.a, "/tmp/boot2.before").find(" ./zImage\n"), std::string::npos)
                 << "the partition was not listed";
             EXPECT_EQ(BytesOf(*b.a, "/tmp/boot2.full"), BytesOf(*b.a, "/tmp/boot2.before"))
                 << "the old set is not back on the second boot partition";
             EXPECT_FALSE(Said(b, "@backup full")) << "the backup folder stays beside a verified old set";
         }},

        // What goes back does not verify: the backup folder is then all that
        // is left of the old set, and stays.
        {"FullVolumeWhenTheBiosFailsAndTheRestoreCannotBeVerifiedKeepsTheBackup", failingBios(),
         [](Bench &b) { FillVolumeAtBiosFlash(*b.a, true); }, fullThenGood,
         [](Bench &b) {
             ExpectFullVolumeThenAGoodRun(b);
             EXPECT_TRUE(HasMessage(*b.a, "fail to rollback flash (verify)"));
             EXPECT_TRUE(Said(b, "@backup full")) << "the backup folder is removed beside an unverified partition";
         }},

        // The volume has room for the install record, written again for the
        // restore; what goes back does not verify. The record stays with the
        // backup folder, so that the next run knows the old set is not
        // whole on the partition; that run's BIOS succeeds.
        {"BiosFailureWithARestoreThatCannotBeVerifiedKeepsTheInstallRecord", failingBios(),
         [](Bench &b) { AtBiosFlash(*b.a, "damages the backup", kDamageBackedUpKernel); },
         "upgrade damaged \"$PATCH\"\n"
         "if [ -f " + kBackup + "/.installing ]; then echo '@installing damaged'; fi\n"
         "if [ -d " + kBackup + " ]; then echo '@backup damaged'; fi\n"
         "echo 0 > \"/etc/standins/H2OFFT-Lx64$PATCH.status\"\nupgrade next \"$PATCH\"\n",
         [](Bench &b) {
             EXPECT_TRUE(b.firedAt("insmod damages the backup"));
             ExpectRun(b, "damaged", 21, "P:-21");
             EXPECT_TRUE(HasMessage(*b.a, "fail to rollback flash (verify)"));
             EXPECT_FALSE(HasMessage(*b.a, "fail to record the install in " + kBackup + "/.installing"));
             EXPECT_TRUE(Said(b, "@installing damaged")) << "the install record is gone beside an unverified partition";
             EXPECT_TRUE(Said(b, "@backup damaged")) << "the backup folder is gone beside an unverified partition";
         }},

        // A repair cleared the kernel's entry; nothing was backed up. The
        // partition's list still names the kernel, so there is no whole old
        // set to keep: the patch's set goes on.
        {"SecondBootPartitionWithoutItsKernelThenAGoodRun", RowSetup{}, KernelGoneFromSecondBootPartition, oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 0, "R:0");
             EXPECT_TRUE(b.boot2 == b.newBoot2) << "the second boot partition does not hold the new set whole";
             EXPECT_TRUE(HasMessage(*b.a, "/tmp/bootmnt does not verify against its list: no whole set to back up, "
                                          "zImage is gone from it"));
             EXPECT_FALSE(b.a->exists(kBackup));
         }},

        // A run that fails after the install leaves the partition as it
        // found it, and the next run is not stopped by it.
        {"SecondBootPartitionWithoutItsKernelThenAFailingRunThenAGoodRun", failingBios(),
         KernelGoneFromSecondBootPartition,
         kBoot2Sum + "boot2sum > /tmp/boot2.before\nupgrade failing \"$PATCH\"\nboot2sum > /tmp/boot2.failing\n"
                     "echo 0 > \"/etc/standins/H2OFFT-Lx64$PATCH.status\"\nupgrade next \"$PATCH\"\n",
         [](Bench &b) {
             ExpectRun(b, "failing", 21, "P:-21");
             ASSERT_EQ(BytesOf(*b.a, "/tmp/boot2.before").find(" ./zImage\n"), std::string::npos);
             EXPECT_EQ(BytesOf(*b.a, "/tmp/boot2.failing"), BytesOf(*b.a, "/tmp/boot2.before"))
                 << "the failing run left the second boot partition other than it found it";
             ExpectRun(b, "next", 0, "R:0");
             EXPECT_TRUE(b.boot2 == b.newBoot2) << "the second boot partition does not hold the new set whole";
             EXPECT_FALSE(b.a->exists(kBackup));
         }},

        // An earlier rollback was stopped or left unverified: its backup
        // folder holds the whole old set, the partition a mix, no record
        // says so. The old set goes back before a backup is taken.
        {"KeptWholeBackupBesideAMixedPartitionThenAFailingRunPutsItBack", failingBios(), KeptBackupBesideAMix,
         oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 21, "P:-21");
             EXPECT_TRUE(HasMessage(*b.a, "/tmp/bootmnt does not verify against its list; restoring the whole set "
                                          "kept in " + kBackup));
             EXPECT_TRUE(b.boot2 == b.oldBoot2) << "the old set is not back on the second boot partition";
             EXPECT_FALSE(b.a->exists(kBackup));
         }},

        // The same with a volume that is full when the flash step starts:
        // the old set is back on the partition, or still whole in the folder.
        {"KeptWholeBackupBesideAMixedPartitionThenAFailingRunOnAFullVolume", failingBios(),
         [](Bench &b) {
             KeptBackupBesideAMix(b);
             b.a->writeFile(kPatch + "/uboot_do_upd.sh", "dd if=/dev/zero of=/volume1/fill bs=64k 2>/dev/null\n");
         },
         oneRun,
         [](Bench &b) {
             EXPECT_TRUE(b.a->exists("/volume1/fill")) << "the volume was not filled";
             // The volume takes the backup again, in the room the old one
             // freed, but not the install's record: no install starts.
             ExpectRun(b, "run", 15, "P:-15");
             EXPECT_TRUE(HasMessage(*b.a, "/tmp/bootmnt does not verify against its list; restoring the whole set "
                                          "kept in " + kBackup));
             EXPECT_TRUE(b.boot2 == b.oldBoot2) << "the old set is not back on the second boot partition";
         }},

        {"BiosFailureRestoresEveryFile", failingBios(), nullptr, oneRun,
         [](Bench &b) {
             ExpectRun(b, "run", 21, "P:-21");
             EXPECT_TRUE(b.boot2 == b.oldBoot2);
             EXPECT_FALSE(HasMessage(*b.a, "fail to rollback flash (restore)"));
             EXPECT_FALSE(b.a->exists(kBackup));
             ExpectNothingStaged(*b.a);
         }},
    };
}

class UpgradeFault : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
        const RowSetup &s = GetParam().setup;
        sandbox::Options o;
        o.volumeBytes = s.volumeBytes;
        b_.a = std::make_unique<sandbox::Appliance>(o);
        sandbox::Appliance &a = *b_.a;
        sandbox::addUpgradeDisks(a);
        sandbox::SamplePatchOptions options;
        options.dir = s.patchDir;
        options.updater = OVRI_UPDATER_BIN;
        options.biosExitCode = s.biosExitCode;
        b_.patch = sandbox::makeSamplePatch(a, options);
        if (s.patchB) {
            sandbox::SamplePatchOptions other = options;
            other.dir = kPatchB;
            other.biosExitCode = 1;
            other.seed = 2;
            sandbox::makeSamplePatch(a, other);
        }
        b_.systemImage = a.readFile(s.patchDir + "/hda1.tgz");
        b_.oldBoot1 = sandbox::deviceFiles(a, kBoot1);
        b_.oldBoot2 = sandbox::deviceFiles(a, kBoot2);
        b_.newBoot2 = NewBootSet(a, b_.patch);
    }

    void RunSteps(const std::string &steps)
    {
        sandbox::Appliance &a = *b_.a;
        a.writeFile(kSteps,
                    std::string(kStepsHead) + "PATCH='" + GetParam().setup.patchDir + "'\n" + steps +
                        sandbox::kBootMountsListing + "\n",
                    0755);
        sandbox::RunOptions o;
        o.timeoutSeconds = kStepsTimeoutSeconds;
        if (GetParam().setup.wrapCalls) {
            o.env = {{"LD_PRELOAD", sandbox::kCallWrapperLib},
                     {"OVRI_CALL_KILL", kCallKill},
                     {"OVRI_CALL_RECORDING", kCalls},
                     // The sanitizer runtime wants to come first; the wrapper has none.
                     {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
            if (GetParam().setup.noExchange) {
                o.env["OVRI_CALL_NO_EXCHANGE"] = "/tmpRoot/*";
            }
        }
        b_.seen = Parse(a.run({"/bin/sh", kSteps}, o));
    }

    std::string Shown()
    {
        return "--- steps' output\n" + b_.seen.result.out + "--- steps' errors\n" + b_.seen.result.err +
               "--- system log\n" + LogText(*b_.a);
    }

    Bench b_;
};

TEST_P(UpgradeFault, LeavesTheApplianceSound)
{
    const FaultCase &c = GetParam();
    if (c.before) {
        c.before(b_);
    }
    RunSteps(c.steps);
    EXPECT_EQ(b_.seen.result.signal, 0) << "the steps did not end within " << kStepsTimeoutSeconds
                                         << " s: a run hangs";
    EXPECT_TRUE(sandbox::bootLockFree(*b_.a, b_.seen.result.out)) << "something is left mounted or locked";
    b_.boot2 = sandbox::deviceFiles(*b_.a, kBoot2);
    // Whatever a row expects, the second boot partition never holds a mix.
    EXPECT_TRUE(b_.boot2 == b_.oldBoot2 || b_.boot2 == b_.newBoot2)
        << "the second boot partition holds neither the old nor the new set whole";
    c.check(b_);
    if (HasFailure()) {
        std::printf("%s", Shown().c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, UpgradeFault, ::testing::ValuesIn(Cases()),
                         testcase::ByRowName());

}  // namespace
