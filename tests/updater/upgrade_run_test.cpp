// The product `updater` runs a complete upgrade of a sample patch in the
// appliance: loop-device ext2 boot and system partitions, a tmpfs volume,
// the appliance's cksum and xz. Each case checks the exit status, the
// progress the user interface sees, and what is left on the partitions and
// the volume.
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/case_rows.h"
#include "tests/sandbox/appliance.h"
#include "tests/sandbox/progress_recorder.h"
#include "tests/sandbox/sample_patch.h"
#include "tests/support/log_match.h"
#include "tests/support/standins.h"
#include "tests/updater/upgrade_run_support.h"

namespace {

const std::string kPatch = "/volume1/patch";
const std::string kProgram = kPatch + "/updater";
const std::string kBackup = "/volume1/ovrib@ckup";
const std::string kRecording = "/var/log/progress.records";

using logmatch::Lines;
using logmatch::Messages;
using upgraderun::LogText;
using upgraderun::MergedBootList;
using upgraderun::Record;

sandbox::Options ApplianceOptions()
{
    sandbox::Options o;
    o.volumeBytes = 96ull << 20;
    return o;
}

// The installed system's disks and the default sample patch, carrying the
// product updater.
void InstallSystemAndSamplePatch(sandbox::Appliance &a)
{
    sandbox::addUpgradeDisks(a);
    sandbox::SamplePatchOptions options;
    options.updater = OVRI_UPDATER_BIN;
    sandbox::makeSamplePatch(a, options);
}

// The records a complete upgrade without options writes, in order, before
// the decompression's own and after them: the post-action starts at C:0, the
// decompression writes the share of the image written once a second, and the
// finished state is written once more after the return to the start folder.
const std::vector<std::string> kBeforeShares = {"A:10", "P:0",  "P:10", "P:30", "P:40",
                                                "P:60", "P:70", "P:80", "P:100", "C:0"};
const std::vector<std::string> kAfterShares = {"C:70", "C:100", "R:0", "R:0"};

size_t Count(const std::vector<std::string> &texts, const std::string &text)
{
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// Whether `part` appears in `whole` in the same order.
bool InOrder(const std::vector<std::string> &part, const std::vector<std::string> &whole)
{
    size_t at = 0;
    for (const std::string &p : part) {
        while (at < whole.size() && whole[at] != p) {
            ++at;
        }
        if (at == whole.size()) {
            return false;
        }
        ++at;
    }
    return true;
}

// Makes the verification of the second boot partition fail a given number
// of times: the appliance's cksum gives a wrong checksum for the kernel on
// the mounted boot partition until the count is used up. What the product
// runs is untouched; only the tool it asks answers differently.
void FailVerifications(sandbox::Appliance &a, int times)
{
    a.writeFile("/usr/bin/cksum.standin", a.readFile("/usr/bin/cksum"), 0755);
    testsupport::InstallStandIn(a, "cksum-misreading", "/usr/bin/cksum");
    a.writeFile("/etc/standins/cksum.misread", std::to_string(times) + "\n");
}

struct RunSeen {
    sandbox::RunResult result;
    std::vector<std::string> records;  // every record the run wrote, in order
};

// Runs the patch's updater in the patch directory with the progress
// recorder, which keeps every record the run writes; what the run left
// mounted is listed in its output.
RunSeen RunUpdater(sandbox::Appliance &a, const std::vector<std::string> &args = {})
{
    RunSeen seen;
    sandbox::RunOptions o;
    o.cwd = kPatch;
    o.env = sandbox::progressRecorderEnv(kRecording);
    o.timeoutSeconds = 240;
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    seen.result = sandbox::runListingBootMounts(a, argv, o);
    for (const std::string &r : sandbox::recordedProgress(a, kRecording)) {
        seen.records.push_back(Record(r));
    }
    return seen;
}

std::string FinalRecord(sandbox::Appliance &a)
{
    return Record(a.readFile("/tmp/update.progress"));
}

TEST(UpgradeRun, CompleteRunWritesBootPartitionsStagesTheImageAndKeepsARecoverPatch)
{
    sandbox::Appliance a(ApplianceOptions());
    sandbox::UpgradeDisksShape disks;
    disks.i211Tools = true;
    sandbox::addUpgradeDisks(a, disks);
    sandbox::SamplePatchOptions options;
    options.updater = OVRI_UPDATER_BIN;
    sandbox::SamplePatch patch = sandbox::makeSamplePatch(a, options);
    const std::string kernel = a.readFile(kPatch + "/zImage");
    const std::string ramdisk = a.readFile(kPatch + "/rd.gz");
    const std::string grubSums = a.readFile(kPatch + "/grub_cksum.ovri");
    const std::string loader = a.readFile(kPatch + "/OvriBootLoader.efi");

    RunSeen run = RunUpdater(a);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err << LogText(a);
    EXPECT_TRUE(sandbox::bootLockFree(a, run.result.out)) << run.result.out;

    // Progress: every record the run wrote, in order. The decompression's
    // shares vary in number with the machine's speed; they never go back nor
    // pass the 70 of the whole image.
    const std::string all = ::testing::PrintToString(run.records);
    ASSERT_GE(run.records.size(), kBeforeShares.size() + kAfterShares.size()) << all;
    const auto sharesBegin = run.records.begin() + static_cast<long>(kBeforeShares.size());
    const auto sharesEnd = run.records.end() - static_cast<long>(kAfterShares.size());
    EXPECT_EQ(std::vector<std::string>(run.records.begin(), sharesBegin), kBeforeShares) << all;
    EXPECT_EQ(std::vector<std::string>(sharesEnd, run.records.end()), kAfterShares) << all;
    int last = 0;
    for (auto r = sharesBegin; r < sharesEnd; ++r) {
        const int share = r->rfind("C:", 0) == 0 ? atoi(r->c_str() + 2) : -1;
        EXPECT_TRUE(share >= last && share <= 70 && *r == "C:" + std::to_string(share)) << *r << " in " << all;
        last = share;
    }
    EXPECT_EQ(FinalRecord(a), "R:0");
    std::vector<std::string> log = Messages(a);
    EXPECT_TRUE(InOrder({"==== Start flash update ====", "This is X86 platform", "The OvriBoot partitions exist.",
                         "==== Finish flash update ====", "==== Finish updater post-action ====",
                         "Congratulations!! The update has been completed!!"},
                        log))
        << ::testing::PrintToString(log);
    EXPECT_EQ(Count(log, "failed to verify images, retry 0"), 0u);

    // The second boot partition: the new images and the merged list of
    // exactly their lines; the old i211 tools are gone.
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot2", "/zImage"), kernel);
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot2", "/rd.gz"), ramdisk);
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot2", "/grub_cksum.ovri"), grubSums);
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot2", "/checksum.ovri"), MergedBootList(patch.checksumList));
    std::vector<sandbox::DeviceFile> boot2 = sandbox::deviceFiles(a, "/dev/ovriboot2");
    std::vector<std::string> names;
    for (const sandbox::DeviceFile &f : boot2) {
        names.push_back(f.path);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"/checksum.ovri", "/grub_cksum.ovri", "/rd.gz", "/zImage"}));

    // The factory partition: the patch's boot loader, its line, its version.
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot1", "/EFI/boot/OvriBootLoader.efi"), loader);
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot1", "/GRUB_VER"), "GRUB_VERSION=2\n");
    // The BIOS: the patch's tool ran once, in the patch folder, with the image.
    EXPECT_EQ(a.readFile(sandbox::kFlashToolCalls), kPatch + " bios.ROM -BIOS -ALL -N\n");

    // The volume: the decompressed image with its one-line list, the package
    // archives, and no backup folder.
    EXPECT_EQ(a.readFile("/volume1/OvriUpgrade.tar").size(), patch.systemImageBytes);
    std::vector<std::string> list = Lines(a.readFile("/volume1/checksum.ovri"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0].find(" " + std::to_string(patch.systemImageBytes) + " OvriUpgrade.tar "), std::string::npos)
        << list[0];
    EXPECT_TRUE(a.exists("/volume1/OvriUpgradePackages/Storage.qpk"));
    EXPECT_TRUE(a.exists("/volume1/OvriUpgradeIndexdb.txz"));
    EXPECT_TRUE(a.exists("/volume1/OvriUpgradeOvrihdpackImg.txz"));
    EXPECT_FALSE(a.exists(kBackup));

    // The recover patch on the system partition is accepted by -a.
    a.mountDevice("/dev/md0", "/mnt/sys", "ext2", true);
    EXPECT_EQ(a.readFile("/mnt/sys/.ovri/patch/zImage"), kernel);
    EXPECT_EQ(a.run({OVRI_UPDATER_BIN, "-a", "/mnt/sys"}).exitCode, 0);
}

// How a run that did not complete leaves the appliance. Every case starts
// from the same installed system; `prepare` changes the sample's recipe,
// `before` the built appliance.
struct FailureCase {
    std::string name;
    std::function<void(sandbox::SamplePatchOptions &, sandbox::UpgradeDisksShape &)> prepare;
    std::function<void(sandbox::Appliance &)> before;
    std::vector<std::string> args;
    int exitCode;
    std::string finalRecord;
    bool bootRestored;      // the second boot partition as it was before the run
    bool backupLeft;        // "ovrib@ckup" still on the volume
    std::vector<std::string> messages;  // logged in this order
};

void NoChange(sandbox::SamplePatchOptions &, sandbox::UpgradeDisksShape &) {}
void Nothing(sandbox::Appliance &) {}

std::vector<FailureCase> FailureCases()
{
    const std::vector<std::string> verifyRetries = {
        "failed to verify images, retry 0", "failed to verify images, retry 1", "failed to verify images, retry 2",
        "failed to verify images, retry 3", "failed to verify images, retry 4"};
    return {
        {"mandatory image missing", NoChange, [](sandbox::Appliance &a) { a.remove(kPatch + "/rd.gz"); }, {}, 19,
         "P:-19", true, false, {"Lake of rd.gz for upgrade", "fail to initialize patch info"}},
        {"installation runs out of room",
         [](sandbox::SamplePatchOptions &p, sandbox::UpgradeDisksShape &d) {
             d.bootBytes = 4u << 20;
             p.kernelBytes = 6u << 20;
         },
         Nothing, {}, 16, "P:-16", true, true, {"fail to install patch.", "failed to install images"}},
        {"verification fails five times", NoChange, [](sandbox::Appliance &a) { FailVerifications(a, 5); }, {}, 21,
         "P:-21", true, false, verifyRetries},
        {"BIOS flash tool fails",
         [](sandbox::SamplePatchOptions &p, sandbox::UpgradeDisksShape &) { p.biosExitCode = 1; }, Nothing, {}, 21,
         "P:-21", true, false, {"./H2OFFT-Lx64 bios.ROM -BIOS -ALL -N failed!", "fail to upgrade BIOS"}},
        {"system image cannot be staged", NoChange,
         [](sandbox::Appliance &a) { a.writeFile(kPatch + "/hda1.tgz", "not an xz stream\n"); }, {}, 26, "C:-26",
         true, false, {"Fail to move/extract hda1 and packages!!"}},
        {"System-Migration backup fails on a dual-head system", NoChange,
         [](sandbox::Appliance &a) {
             a.writeFile("/tmp/.dualhead", "");
             // A file the patch's list does not cover cannot be kept with its line.
             a.writeFile(kPatch + "/unlisted.bin", "not in the checksum list\n");
         },
         {}, 61, "C:-61", true, false, {"Failed to backup image"}},
        {"factory partition cannot be rewritten", NoChange,
         [](sandbox::Appliance &a) {
             std::string list;
             for (const std::string &line : Lines(a.readFile(kPatch + "/checksum.ovri"))) {
                 if (line.find("OvriBootLoader.efi") == std::string::npos) {
                     list += line + "\n";
                 }
             }
             a.writeFile(kPatch + "/checksum.ovri", list);
         },
         {}, 21, "P:-21", true, false, {"Failed to get checksum, Error[1]", "fail to upgrade factory partition"}},
        {"group update: the special copy fails five times", NoChange,
         [](sandbox::Appliance &a) {
             a.writeFile(kPatch + "/.update_ovriboot1", "");
             a.remove(kPatch + "/grub.conf");
         },
         {"-g"}, 21, "P:-21", false, false,
         {"Failed to update grub.conf on ovriboot1", "failed to specially update factory partition, retry 4",
          "fail to specially upgrade factory partition"}},
        {"group update: a failed verification restores nothing", NoChange,
         [](sandbox::Appliance &a) { FailVerifications(a, 1); }, {"-g"}, 21, "P:-21", false, false,
         {"failed to verify images, retry 0"}},
    };
}

// A failing case names itself by its row.
using testcase::PrintTo;

class UpgradeRunFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(UpgradeRunFailure, EndsWithItsStatusAndRestoresTheBootPartitionWhereItRollsBack)
{
    const FailureCase &c = GetParam();
    sandbox::Appliance a(ApplianceOptions());
    sandbox::SamplePatchOptions options;
    sandbox::UpgradeDisksShape disks;
    options.updater = OVRI_UPDATER_BIN;
    c.prepare(options, disks);
    sandbox::addUpgradeDisks(a, disks);
    sandbox::makeSamplePatch(a, options);
    c.before(a);
    const std::vector<sandbox::DeviceFile> boot2Before = sandbox::deviceFiles(a, "/dev/ovriboot2");

    RunSeen run = RunUpdater(a, c.args);
    EXPECT_EQ(run.result.exitCode, c.exitCode) << LogText(a);
    EXPECT_EQ(FinalRecord(a), c.finalRecord);
    std::vector<std::string> log = Messages(a);
    EXPECT_TRUE(InOrder(c.messages, log)) << LogText(a);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Failed to accomplish the update! (errno = " + std::to_string(c.exitCode) + ")");
    if (c.bootRestored) {
        EXPECT_TRUE(sandbox::deviceFiles(a, "/dev/ovriboot2") == boot2Before);
    } else {
        EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot2", "/zImage"), a.readFile(kPatch + "/zImage"));
    }
    EXPECT_EQ(a.exists(kBackup), c.backupLeft);
    EXPECT_FALSE(a.exists("/volume1/OvriUpgrade.tar"));
    EXPECT_FALSE(a.exists("/volume1/OvriUpgrade.tar.gz"));
    EXPECT_FALSE(a.exists("/volume1/OvriUpgradePackages"));
    EXPECT_TRUE(sandbox::bootLockFree(a, run.result.out)) << run.result.out;
}

INSTANTIATE_TEST_SUITE_P(Table, UpgradeRunFailure, ::testing::ValuesIn(FailureCases()),
                         testcase::ByRowName());

TEST(UpgradeRun, VerificationPassingOnTheFifthAttemptCompletesTheRun)
{
    sandbox::Appliance a(ApplianceOptions());
    InstallSystemAndSamplePatch(a);
    FailVerifications(a, 4);

    RunSeen run = RunUpdater(a);
    ASSERT_EQ(run.result.exitCode, 0) << LogText(a);
    EXPECT_EQ(FinalRecord(a), "R:0");
    std::vector<std::string> log = Messages(a);
    EXPECT_TRUE(InOrder({"failed to verify images, retry 0", "failed to verify images, retry 1",
                         "failed to verify images, retry 2", "failed to verify images, retry 3",
                         "==== Finish flash update ===="},
                        log))
        << LogText(a);
    EXPECT_EQ(Count(log, "failed to verify images, retry 4"), 0u);
    // Each attempt installs the images again.
    EXPECT_EQ(Count(log, "file [zImage] is being copied to [/tmp/bootmnt]"), 5u);
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot2", "/zImage"), a.readFile(kPatch + "/zImage"));
    EXPECT_TRUE(a.exists("/volume1/OvriUpgrade.tar"));
    EXPECT_FALSE(a.exists(kBackup));
}

// Options that leave out a part of the run; each completes with 0.
TEST(UpgradeRun, SmallUpdateInstallsOnceWithoutVerifyingAndStagesNothing)
{
    sandbox::Appliance a(ApplianceOptions());
    InstallSystemAndSamplePatch(a);
    const std::string listBefore = a.readFileOnDevice("/dev/ovriboot2", "/checksum.ovri");
    // A verification would fail: a small update must not ask for one.
    FailVerifications(a, 5);

    RunSeen run = RunUpdater(a, {"-r", "/volume1"});
    ASSERT_EQ(run.result.exitCode, 0) << LogText(a);
    EXPECT_EQ(FinalRecord(a), "R:0");
    EXPECT_EQ(a.readFile("/etc/standins/cksum.misread"), "5\n");
    EXPECT_EQ(Count(Messages(a), "failed to verify images, retry 0"), 0u);
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot2", "/zImage"), a.readFile(kPatch + "/zImage"));
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot2", "/checksum.ovri"), listBefore);
    EXPECT_FALSE(a.exists("/volume1/OvriUpgrade.tar"));
    EXPECT_FALSE(a.exists("/volume1/OvriUpgrade.tar.gz"));
    EXPECT_TRUE(a.exists(kPatch + "/hda1.tgz"));
    EXPECT_FALSE(a.exists(kBackup));
}

TEST(UpgradeRun, GroupUpdateCopiesTheBootFilesOntoTheFactoryPartitionWhenMarked)
{
    sandbox::Appliance a(ApplianceOptions());
    InstallSystemAndSamplePatch(a);
    a.writeFile(kPatch + "/.update_ovriboot1", "");

    RunSeen run = RunUpdater(a, {"-g"});
    ASSERT_EQ(run.result.exitCode, 0) << LogText(a);
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot1", "/zImage"), a.readFile(kPatch + "/zImage"));
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot1", "/rd.gz"), a.readFile(kPatch + "/rd.gz"));
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot1", "/EFI/boot/grub.conf"), a.readFile(kPatch + "/grub.conf"));
    // A group update stages nothing and keeps no backup.
    EXPECT_FALSE(a.exists("/volume1/OvriUpgrade.tar"));
    EXPECT_FALSE(a.exists(kBackup));
}

// A program path relative to the start directory names the patch folder
// only from there; the flash step, already inside it, must not take it a
// second time. The patch's boot-loader script runs in the patch folder, and
// what it answers does not stop the run.
TEST(UpgradeRun, RelativeProgramPathAndABootLoaderScriptThatFails)
{
    sandbox::Appliance a(ApplianceOptions());
    InstallSystemAndSamplePatch(a);
    a.writeFile(kPatch + "/uboot_do_upd.sh", "pwd > /tmp/uboot-ran-in\nexit 3\n");

    sandbox::RunOptions o;
    o.cwd = "/volume1";
    o.timeoutSeconds = 240;
    sandbox::RunResult r = a.run({"./patch/updater"}, o);
    ASSERT_EQ(r.exitCode, 0) << LogText(a);
    EXPECT_EQ(FinalRecord(a), "R:0");
    EXPECT_EQ(a.readFile("/tmp/uboot-ran-in"), kPatch + "\n");
    EXPECT_EQ(a.readFileOnDevice("/dev/ovriboot2", "/zImage"), a.readFile(kPatch + "/zImage"));
    EXPECT_TRUE(a.exists("/volume1/OvriUpgrade.tar"));
}

}  // namespace
