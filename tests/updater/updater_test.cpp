// The updater's command line, modes and upgrade run, end to end in the
// appliance: the product program for what main decides before any later
// step, and the doubles program (main linked with doubles of the later
// steps, told their answers through "/doubles") for the run's own paths.
#include <syslog.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/case_name.h"
#include "tests/support/case_rows.h"
#include "tests/sandbox/appliance.h"
#include "tests/support/log_match.h"
#include "tests/support/standins.h"

namespace {

using logmatch::HasMessage;
using logmatch::Lines;
using logmatch::UpdateLog;

// The updater's messages; every one of them is at error priority.
std::vector<std::string> Messages(sandbox::Appliance &a)
{
    // Every message check that needs the whole list or its order goes through here, so all of them
    // read the same error-priority messages.
    return logmatch::Messages(a, 0, LOG_ERR);
}

// The tests' patch folder: the program is installed in it, VERSION and marker files are written to
// it, and doubled steps receive its path, as in "UPDTAnalyze 0 /volume1/patch".
const std::string kPatch = "/volume1/patch";
const std::string kProgram = kPatch + "/updater";
// InstallDoubles fills this folder, and the tests judge by its presence afterwards whether a run
// kept or dropped the backup.
const std::string kBackup = "/volume1/ovrib@ckup";
// Progress returns this when no progress file exists, so an expected "(none)" means the run never
// wrote one.
const std::string kNone = "(none)";

// With initrd true the product logs "is network install: 0"; the tests that need a network
// installation pass false.
sandbox::Options Appliance(bool initrd = true)
{
    sandbox::Options o;
    o.initrd = initrd;
    o.standIns = false;
    // 16 << 20 bytes is 16 MiB.
    o.volumeBytes = 16ull << 20;
    return o;
}

// The doubles program as the patch's updater, the doubles' folder with the
// answers the doubled steps give (by step), and a backup folder of the second
// boot partition as a flash step leaves it.
void InstallDoubles(sandbox::Appliance &a, const std::map<std::string, std::string> &answers = {})
{
    // Installed at kProgram with mode 0755, so running kProgram executes main linked with the
    // doubles.
    a.copyIn(OVRI_UPDATER_DOUBLES_BIN, kProgram, 0755);
    a.makeDir("/doubles");
    // Each answer becomes a file named after its step. For example, {"UPDTFlashUpdate", "21 P 1"}
    // becomes /doubles/UPDTFlashUpdate holding "21 P 1". Steps given no file keep the doubles' own
    // answer.
    for (const auto &[op, answer] : answers) {
        a.writeFile("/doubles/" + op, answer);
    }
    // Writing the file creates the backup folder, so a.exists(kBackup) after the run tells whether
    // the run removed it.
    a.writeFile(kBackup + "/zImage", "old image");
}

std::vector<std::string> Calls(sandbox::Appliance &a)
{
    // A run that reached no doubled step leaves no calls.log. That reads as an empty list, so
    // tables can expect {}.
    return a.exists("/doubles/calls.log") ? Lines(a.readFile("/doubles/calls.log")) : std::vector<std::string>{};
}

std::vector<std::string> CallNames(sandbox::Appliance &a)
{
    std::vector<std::string> names;
    for (const std::string &line : Calls(a)) {
        // Keeps the text before the first blank, so "UPDTAnalyze 0 /volume1/patch" gives
        // "UPDTAnalyze". A line without a blank, such as "CCCIsRunning", is kept whole because
        // find returns npos and substr takes the rest.
        names.push_back(line.substr(0, line.find(' ')));
    }
    return names;
}

// The progress file's record; the rest of the file must be blanks, as the
// user interface reads it.
std::string Progress(sandbox::Appliance &a)
{
    if (!a.exists("/tmp/update.progress")) {
        return kNone;
    }
    std::string text = a.readFile("/tmp/update.progress");
    // The record ends at the last non-blank. For "A:-21:      " end is 6. A file of blanks only
    // gives npos + 1, which wraps to 0 and an empty record.
    size_t end = text.find_last_not_of(' ') + 1;
    // Nothing but blanks may follow the record, so a second record after the padding fails here.
    EXPECT_EQ(text.find_first_not_of(' ', end), std::string::npos) << text;
    // The padding must be at least six blanks. "A:-21:" followed by exactly six blanks passes.
    EXPECT_GE(text.size() - end, 6u) << "[" << text << "]";
    return text.substr(0, end);
}

// Sets a key of the default settings file (the first line of a key decides,
// so the line is replaced).
void SetConf(sandbox::Appliance &a, const std::string &key, const std::string &value)
{
    const std::string path = "/etc.defaults/ovriinfo.conf";
    // The new line goes first so it is the one read, and every old line of the key is dropped
    // below.
    std::string out = key + "=\"" + value + "\"\n";
    for (const std::string &line : Lines(a.readFile(path))) {
        // rfind at position 0 can only match at the start, so this is a prefix test.
        // "support_dual_head_x=..." does not start with "support_dual_head=" and is kept.
        if (line.rfind(key + "=", 0) != 0) {
            out += line + "\n";
        }
    }
    a.writeFile(path, out);
}

sandbox::RunOptions In(const std::string &cwd)
{
    // Only the working directory is set; every other run option keeps its default.
    sandbox::RunOptions o;
    o.cwd = cwd;
    return o;
}

std::vector<std::string> Argv(const std::string &program, const std::vector<std::string> &args)
{
    // argv[0] is the program path as given. The bare-name tests instead go through a shell to get
    // a bare argv[0].
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

const std::string kDone = "Congratulations!! The update has been completed!!";

std::string Failed(int status)
{
    // Failed(26) gives "Failed to accomplish the update! (errno = 26)", showing the run's exit
    // status under the errno label.
    return "Failed to accomplish the update! (errno = " + std::to_string(status) + ")";
}

// The end of a run as the user interface and the logs see it.
void ExpectEnding(sandbox::Appliance &a, int status)
{
    // Status 0 expects the success line; any other status expects the failure line carrying that
    // number.
    std::string last = status == 0 ? kDone : Failed(status);
    std::vector<std::string> messages = Messages(a);
    // The final line must appear among the error-priority messages as well as ending the update
    // log.
    EXPECT_NE(std::find(messages.begin(), messages.end(), last), messages.end()) << last;
    std::vector<std::string> log = UpdateLog(a);
    // ASSERT returns from the function on an empty log, so front and back below never read an
    // empty vector.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Start of the update...");
    EXPECT_EQ(log.back(), last);
}

using testcase::PrintTo;

// ---------------------------------------------------------------------------
// The product program: what main decides before any later step runs.

TEST(CommandLine, UsageListsTheOptionsAndTheRunIsStillLogged)
{
    sandbox::Appliance a(Appliance());
    // Only the product program with -h is run: no patch folder and no doubles are installed.
    sandbox::RunResult r = a.run({OVRI_UPDATER_BIN, "-h"});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> out = Lines(r.out);
    const std::vector<std::string> usage = {
        "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
        " -g: for group update",
        " -v: specify an avaible volume for upgrade task.",
        " -x: decompress hda1.tgz to OvriUpgrade.tar, default to mv hda1.tgz to OvriUpgrade.tar.gz",
        " -d: specify an ziv@evr path and check version of system on disk.",
        " -a: check the recover patch is available or not.",
        " -k: execute pre/post hook",
        " -f: update factory partition.",
        " -b: update bios.",
    };
    // Strictly greater, so at least one line precedes the usage block; only the last nine lines
    // are compared.
    ASSERT_GT(out.size(), usage.size());
    EXPECT_EQ(std::vector<std::string>(out.end() - usage.size(), out.end()), usage);
    // -h still opens the update log with its start line, but it adds nothing after it and creates
    // no progress file.
    EXPECT_EQ(UpdateLog(a), std::vector<std::string>{"Start of the update..."});
    EXPECT_TRUE(HasMessage(a, "Start of the updater..."));
    EXPECT_EQ(Progress(a), kNone);
}

struct OptionErrorCase {
    const char *name;
    std::vector<std::string> args;
    std::string message;
};

std::vector<OptionErrorCase> OptionErrorCases()
{
    // 32 characters, one more than the longest -v argument that ArgumentsThatFit accepts
    // ("/volume" plus 24 digits is 31).
    const std::string longVolume(32, 'v');
    // 256 characters in all: a slash and 255 letters.
    const std::string longDir = "/" + std::string(255, 'd');
    return {
        {"k neither pre nor post", {"-k", "foo"}, "updater: invalid option for -k [pre/post]"},
        {"k in capitals", {"-k", "PRE"}, "updater: invalid option for -k [pre/post]"},
        {"unknown option", {"-z"}, "updater: invalid option [?]"},
        {"v without its argument", {"-v"}, "updater: invalid option [?]"},
        // Arguments that do not fit their buffers are refused, never cut
        // into another path.
        {"v too long", {"-v", longVolume}, "updater: the argument of -v is too long"},
        // The run stages onto the volume it is given: anything but a mounted
        // data volume would take the system image onto the root file system.
        {"v not mounted", {"-v", "/volume9"}, "updater: -v needs a mounted volume: [/volume9]"},
        {"v empty", {"-v", ""}, "updater: -v needs a mounted volume: []"},
        {"v not a path", {"-v", "x y"}, "updater: -v needs a mounted volume: [x y]"},
        {"v a folder of a volume", {"-v", "/volume1/patch"}, "updater: -v needs a mounted volume: [/volume1/patch]"},
        {"v tmp", {"-v", "/tmp"}, "updater: -v needs a mounted volume: [/tmp]"},
        {"r too long", {"-r", longVolume}, "updater: the argument of -r is too long"},
        {"d too long", {"-d", longVolume}, "updater: the argument of -d is too long"},
        {"a too long", {"-a", longVolume}, "updater: the argument of -a is too long"},
        {"f too long", {"-f", longDir}, "updater: the argument of -f is too long"},
        {"b too long", {"-b", longDir}, "updater: the argument of -b is too long"},
        // The language becomes part of a path.
        {"l a path", {"-l", "../../x"}, "updater: invalid language for -l"},
        {"l with a blank", {"-l", "en u"}, "updater: invalid language for -l"},
        {"l too long", {"-l", "very_lon"}, "updater: the argument of -l is too long"},
        // Options take effect in order: the error ends before the -h.
        {"k error before h", {"-k", "foo", "-h"}, "updater: invalid option for -k [pre/post]"},
    };
}

// Each row runs in its own fresh appliance with the product program, not the doubles.
class OptionError : public ::testing::TestWithParam<OptionErrorCase> {};

TEST_P(OptionError, EndsTheProgramWithMinusOne)
{
    const OptionErrorCase &c = GetParam();
    sandbox::Appliance a(Appliance());
    sandbox::RunResult r = a.run(Argv(OVRI_UPDATER_BIN, c.args));
    // An exit status of 255 is the -1 from main as seen in the low eight bits.
    EXPECT_EQ(r.exitCode, 255);
    // Every row, whatever its message, leaves the same record: "A:-21:" padded with six blanks.
    EXPECT_EQ(a.readFile("/tmp/update.progress"), "A:-21:      ");
    EXPECT_TRUE(HasMessage(a, c.message)) << c.message;
    // The error goes to the log only; nothing is printed on standard output.
    EXPECT_EQ(r.out, "");
}

// ByRowName names each instance after its row's name field, as in every table below.
INSTANTIATE_TEST_SUITE_P(Table, OptionError, ::testing::ValuesIn(OptionErrorCases()), testcase::ByRowName());

// The longest arguments that fit are taken whole; -h ends the reading
// before the -k error is seen.
struct FitCase {
    const char *name;
    std::vector<std::string> args;
    int exitCode;
};

class ArgumentsThatFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ArgumentsThatFit, AreTakenWhole)
{
    const FitCase &c = GetParam();
    sandbox::Appliance a(Appliance());
    // A 1 MiB tmpfs at "/volume" plus 24 twos makes the longest -v argument a mounted volume, so
    // it passes the mount check as well as the length check.
    a.mountTmpfs("/volume" + std::string(24, '2'), 1 << 20);
    EXPECT_EQ(a.run(Argv(OVRI_UPDATER_BIN, c.args)).exitCode, c.exitCode);
    // Each row ends on -h before any progress file is written.
    EXPECT_EQ(Progress(a), kNone);
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentsThatFit,
                         ::testing::Values(FitCase{"longest v", {"-v", "/volume" + std::string(24, '2'), "-h"}, 0},
                                           FitCase{"longest l", {"-l", "very_lo", "-h"}, 0},
                                           FitCase{"h before a k error", {"-h", "-k", "foo"}, 0}),
                         testcase::ByRowName());

struct DirectoryOptionCase {
    const char *name;
    const char *option;
};

class FactoryOrBiosOption : public ::testing::TestWithParam<DirectoryOptionCase> {};

TEST_P(FactoryOrBiosOption, NeedsItsDirectory)
{
    sandbox::Appliance a(Appliance());
    // "/nope" does not exist, so the chdir into it fails with errno 2 and the run exits with 3.
    EXPECT_EQ(a.run({OVRI_UPDATER_BIN, GetParam().option, "/nope"}).exitCode, 3);
    EXPECT_TRUE(HasMessage(a, "fail to chdir, errno = 2, No such file or directory"));
    EXPECT_EQ(Progress(a), kNone);
}

// The folder given is the patch's own, never a link to one: followed, the
// link would have -f find nothing to do and -b no BIOS files.
TEST_P(FactoryOrBiosOption, RefusesALinkInPlaceOfItsDirectory)
{
    sandbox::Appliance a(Appliance());
    a.makeDir("/volume1/elsewhere");
    // The link points at a real folder, so the refusal can only come from its being a link.
    a.symlink("/volume1/elsewhere", "/volume1/patch-link");
    // The argument has a trailing slash, while the expected message names the path without it.
    EXPECT_EQ(a.run({OVRI_UPDATER_BIN, GetParam().option, "/volume1/patch-link/"}).exitCode, 3);
    EXPECT_TRUE(HasMessage(a, "/volume1/patch-link is a symbolic link: refused"));
    EXPECT_EQ(Progress(a), kNone);
}

INSTANTIATE_TEST_SUITE_P(Table, FactoryOrBiosOption,
                         ::testing::Values(DirectoryOptionCase{"factory", "-f"}, DirectoryOptionCase{"bios", "-b"}),
                         testcase::ByRowName());

TEST(CommandLine, VersionCheckOnDiskOnlyInANetworkInstallation)
{
    // Appliance(true) is not a network installation, so -d is refused with -1 (exit 255) and
    // nothing is mounted.
    sandbox::Appliance a(Appliance(true));
    EXPECT_EQ(a.run({OVRI_UPDATER_BIN, "-d", "x"}).exitCode, 255);
    EXPECT_TRUE(HasMessage(a, "Bad parameters: is network install: 0"));
    EXPECT_EQ(Progress(a), kNone);
}

TEST(CommandLine, PatchWithoutVersionFileStopsInTheAnalysis)
{
    // A patch folder that holds nothing but the program: the product must
    // refuse it before touching any partition.
    sandbox::Appliance a(Appliance());
    // This is the product program, not the doubles, so the real analysis runs and stops on the
    // missing VERSION with status 7.
    a.copyIn(OVRI_UPDATER_BIN, kProgram, 0755);
    int status = a.run({kProgram}).exitCode;
    EXPECT_EQ(status, 7);
    // The stop is recorded as "A:-7:" plus six blanks of padding.
    EXPECT_EQ(a.readFile("/tmp/update.progress"), "A:-7:      ");
    ExpectEnding(a, status);
}

// ---------------------------------------------------------------------------
// The modes, with the doubles.

struct ModeCase {
    const char *name;
    std::vector<std::string> args;
    // Maps a step name to the answer its double gives; InstallDoubles writes each one to /doubles.
    std::map<std::string, std::string> answers;
    int exitCode;
    std::vector<std::string> calls;  // whole lines
    std::string message;             // a message that must be logged, or ""
};

std::vector<ModeCase> ModeCases()
{
    // The pre check receives the patch folder followed by the language code, "enu" when none is
    // chosen.
    const std::string pre = "UPDTPreUpdateCheck " + kProgram;
    // The rows trace how an answer becomes the exit status. The pre check's 62 and the post hook's
    // 3 pass straight through. The factory step's -1 comes out as 255. A bios answer of -1 becomes
    // 21, while a bios answer of 7 becomes 0.
    return {
        {"pre check", {"-p"}, {}, 0, {pre + " enu"}, ""},
        {"pre check in deu answers 62", {"-p", "-l", "deu"}, {{"UPDTPreUpdateCheck", "62"}}, 62, {pre + " deu"}, ""},
        {"pre check in the longest language", {"-l", "very_lo", "-p"}, {}, 0, {pre + " very_lo"}, ""},
        // An empty language keeps the default.
        {"pre check in an empty language", {"-l", "", "-p"}, {}, 0, {pre + " enu"}, ""},
        {"pre hook", {"-k", "pre"}, {}, 0, {"UPDTHookRunAll 1"}, ""},
        {"post hook answers 3", {"-k", "post"}, {{"UPDTHookRunAll", "3"}}, 3, {"UPDTHookRunAll 0"}, ""},
        {"recover patch", {"-a", "/mnt"}, {}, 0, {"OVRIBootVerifyPatch /mnt/.ovri/patch"}, ""},
        {"recover patch fails",
         {"-a", "/mnt"},
         {{"OVRIBootVerifyPatch", "-1"}},
         255,
         {"OVRIBootVerifyPatch /mnt/.ovri/patch"},
         "fail to verify recover patch at /mnt/.ovri/patch"},
        {"bios", {"-b", kPatch}, {}, 0, {"UPDTBiosUpdate " + kPatch}, ""},
        {"bios fails", {"-b", kPatch}, {{"UPDTBiosUpdate", "-1"}}, 21, {"UPDTBiosUpdate " + kPatch},
         "fail to upgrade BIOS"},
        {"bios answers 7", {"-b", kPatch}, {{"UPDTBiosUpdate", "7"}}, 0, {"UPDTBiosUpdate " + kPatch}, ""},
        {"factory answers 21", {"-f", kPatch}, {{"UPDTFactoryUpdate", "21"}}, 21, {"UPDTFactoryUpdate " + kPatch},
         ""},
        {"factory fails", {"-f", kPatch}, {{"UPDTFactoryUpdate", "-1"}}, 255, {"UPDTFactoryUpdate " + kPatch}, ""},
        // -d and -a come before -p and -k.
        {"a before k", {"-k", "pre", "-a", "/mnt"}, {}, 0, {"OVRIBootVerifyPatch /mnt/.ovri/patch"}, ""},
        {"d before p", {"-p", "-d", kPatch}, {}, 255, {}, "Bad parameters: is network install: 0"},
    };
}

class OneShotMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OneShotMode, ReturnsItsStepsResult)
{
    const ModeCase &c = GetParam();
    sandbox::Appliance a(Appliance());
    InstallDoubles(a, c.answers);
    // Runs the doubles program, so each one-shot mode calls only the doubled step its option
    // selects.
    sandbox::RunResult r = a.run(Argv(kProgram, c.args));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(Calls(a), c.calls);
    // No row of this table writes a progress file.
    EXPECT_EQ(Progress(a), kNone);
    if (!c.message.empty()) {
        EXPECT_TRUE(HasMessage(a, c.message)) << c.message;
    }
    // The backup folder written by InstallDoubles survives every row of this table.
    EXPECT_TRUE(a.exists(kBackup));
}

INSTANTIATE_TEST_SUITE_P(Table, OneShotMode, ::testing::ValuesIn(ModeCases()), testcase::ByRowName());

// The system partition's versions as the doubled mount would show them at
// "/tmpRoot", and the patch's in the -d folder.
struct OnDiskCase {
    const char *name;
    // Whether /tmpRoot holds the installed system's VERSION and settings files.
    bool systemOnDisk;
    // Whether /volume1/disk holds the patch's VERSION file.
    bool patchVersion;
    std::map<std::string, std::string> answers;
    int exitCode;
    std::vector<std::string> calls;
    std::string message;
};

std::vector<OnDiskCase> OnDiskCases()
{
    const std::string mount = "UPDTMountRootPartition /dev/md0";
    // The first two numbers are the build numbers of the system (42218) and of the patch (42962)
    // that the test writes.
    const std::string check = "UPDTVersionCheck 42218 42962 1 1";
    // A version-check answer of "-1 10" ends the run with 10. Without an installed system, only
    // the mount is called and the run returns 0. Without the patch's VERSION, only the mount is
    // called and the run returns 7. A mount answer of 32 gives exit 5 and logs the mount failure.
    return {
        {"passes", true, true, {}, 0, {mount, check}, ""},
        {"refused", true, true, {{"UPDTVersionCheck", "-1 10"}}, 10, {mount, check}, ""},
        {"no installed system", false, true, {}, 0, {mount}, ""},
        {"no patch version", true, false, {}, 7, {mount}, ""},
        {"mount fails", true, true, {{"UPDTMountRootPartition", "32"}}, 5, {mount},
         "fail to mount root partition at /tmpRoot"},
    };
}

class VersionCheckOnDisk : public ::testing::TestWithParam<OnDiskCase> {};

TEST_P(VersionCheckOnDisk, InANetworkInstallation)
{
    const OnDiskCase &c = GetParam();
    const std::string system = "majorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"1\"\nbuildnumber=\"42218\"\n";
    const std::string patch = "unique=\"ovri_x86_64_ds0000\"\nmajorversion=\"7\"\nminorversion=\"2\"\n"
                              "buildphase=\"1\"\nbuildnumber=\"42962\"\nextractsize=\"1\"\n"
                              "packageextractsize=\"1\"\nindexdbextractsize=\"1\"\novrihdpackimgextractsize=\"1\"\n";
    // Appliance(false) is the network installation in which -d is allowed.
    sandbox::Appliance a(Appliance(false));
    InstallDoubles(a, c.answers);
    if (c.systemOnDisk) {
        a.writeFile("/tmpRoot/etc.defaults/VERSION", system);
        a.writeFile("/tmpRoot/etc.defaults/ovriinfo.conf", "unique=\"ovri_x86_64_ds0000\"\n");
    }
    if (c.patchVersion) {
        a.writeFile("/volume1/disk/VERSION", patch);
    }
    // The -d folder is /volume1/disk in every row.
    EXPECT_EQ(a.run({kProgram, "-d", "/volume1/disk"}).exitCode, c.exitCode);
    EXPECT_EQ(Calls(a), c.calls);
    if (!c.message.empty()) {
        EXPECT_TRUE(HasMessage(a, c.message)) << c.message;
    }
    // No row of the on-disk check writes a progress file.
    EXPECT_EQ(Progress(a), kNone);
}

INSTANTIATE_TEST_SUITE_P(Table, VersionCheckOnDisk, ::testing::ValuesIn(OnDiskCases()), testcase::ByRowName());

struct IgnoredModeCase {
    const char *name;
    std::vector<std::string> args;
};

class NetworkInstallation : public ::testing::TestWithParam<IgnoredModeCase> {};

TEST_P(NetworkInstallation, IgnoresPreCheckAndHooks)
{
    // In a network installation -p and -k do not select a one-shot mode; a whole upgrade run
    // happens instead.
    sandbox::Appliance a(Appliance(false));
    InstallDoubles(a);
    // The installer's disk settings are applied first.
    testsupport::InstallRecorder(a, "/usr/ovri/etc/rc.d/J30DisableNCQ.sh");
    EXPECT_EQ(a.run(Argv(kProgram, GetParam().args)).exitCode, 0);
    EXPECT_EQ(CallNames(a), (std::vector<std::string>{"UPDTAnalyze", "CCCIsRunning", "UPDTFlashUpdate",
                                                      "UPDTSystemMigrationBackup", "UPDTStagePatch",
                                                      "UPDTDatabaseDump"}));
    // The analysis' first argument is 1 here, where the FinishedRun rows without a network
    // installation see 0.
    EXPECT_EQ(Calls(a).front(), "UPDTAnalyze 1 " + kPatch);
    EXPECT_EQ(testsupport::RecordedCalls(a, "J30DisableNCQ.sh").size(), 1u);
    EXPECT_TRUE(HasMessage(a, "Disable NCQ done"));
    EXPECT_EQ(Progress(a), "R:0:");
}

INSTANTIATE_TEST_SUITE_P(Table, NetworkInstallation,
                         ::testing::Values(IgnoredModeCase{"pre check", {"-p"}},
                                           IgnoredModeCase{"pre hook", {"-k", "pre"}},
                                           IgnoredModeCase{"post hook", {"-k", "post"}}),
                         testcase::ByRowName());

// ---------------------------------------------------------------------------
// The upgrade run, with the doubles.

struct FinishedCase {
    const char *name;
    std::vector<std::string> args;
    // Whole call lines, in call order.
    std::vector<std::string> calls;
    // The expected record without its padding blanks.
    std::string progress;
};

std::vector<FinishedCase> FinishedCases()
{
    // Outside a network installation the analysis and flash receive 0 and the patch folder; a
    // small update (-r) gives the flash 1 instead.
    const std::string analyze = "UPDTAnalyze 0 " + kPatch;
    const std::string flash = "UPDTFlashUpdate 0 " + kPatch;
    const std::string flashSmall = "UPDTFlashUpdate 1 " + kPatch;
    // The analysis answers "0 100 200 300 400" in every row, and the four numbers after its
    // leading 0 reappear as the staging's first four arguments. With -x and -s the fifth argument
    // becomes 1 and the record starts with S instead of R.
    return {
        // The analysis' record reaches the staging.
        {"whole update",
         {},
         {analyze, "CCCIsRunning", flash, "UPDTSystemMigrationBackup", "UPDTStagePatch 100 200 300 400 0",
          "UPDTDatabaseDump"},
         "R:0:"},
        {"x and s",
         {"-x", "-s"},
         {analyze, "CCCIsRunning", flash, "UPDTSystemMigrationBackup", "UPDTStagePatch 100 200 300 400 1",
          "UPDTDatabaseDump"},
         "S:0:"},
        // A group update: no analysis, no backup, no staging.
        {"group update", {"-g"}, {"CCCIsRunning", flash, "UPDTDatabaseDump"}, "R:0:"},
        // A small update: the unique check instead of the analysis, the
        // backup only with -i, no staging.
        {"small update", {"-r", "/volume1"}, {"CCCIsRunning", flashSmall, "UPDTDatabaseDump"}, "R:0:"},
        {"small update with backup",
         {"-r", "/volume1", "-i"},
         {"CCCIsRunning", flashSmall, "UPDTSystemMigrationBackup", "UPDTDatabaseDump"},
         "R:0:"},
    };
}

class FinishedRun : public ::testing::TestWithParam<FinishedCase> {};

TEST_P(FinishedRun, CallsEveryStepInOrder)
{
    const FinishedCase &c = GetParam();
    sandbox::Appliance a(Appliance());
    InstallDoubles(a);
    // This answer is written for every row, after InstallDoubles.
    a.writeFile("/doubles/UPDTAnalyze", "0 100 200 300 400");
    // The VERSION carries the appliance's own unique, so the small-update rows pass their unique
    // check.
    a.writeFile(kPatch + "/VERSION", "unique=\"ovri_x86_64_ds0000\"\n");
    // Started from /var/log, a start directory other than the patch folder.
    sandbox::RunResult r = a.run(Argv(kProgram, c.args), In("/var/log"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Calls(a), c.calls);
    EXPECT_EQ(Progress(a), c.progress);
    // A finished run removes the backup folder.
    EXPECT_FALSE(a.exists(kBackup));
    ExpectEnding(a, 0);
    std::vector<std::string> messages = Messages(a);
    EXPECT_EQ(messages.front(), "Start of the updater...");
    // The post-action line and the success line are the last two messages, in that order.
    EXPECT_EQ(std::vector<std::string>(messages.end() - 2, messages.end()),
              (std::vector<std::string>{"==== Finish updater post-action ====", kDone}));
}

INSTANTIATE_TEST_SUITE_P(Table, FinishedRun, ::testing::ValuesIn(FinishedCases()), testcase::ByRowName());

struct VolumeCase {
    const char *name;
    std::vector<std::string> args;
    // Written as support_emmc_boot "yes" or "no".
    bool emmc;
    std::string volume;  // whose backup folder the finished run removes
};

class VolumeOfTheRun : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(VolumeOfTheRun, HoldsTheBackupFolder)
{
    const VolumeCase &c = GetParam();
    // Each candidate gets a backup folder, so the test can see which single folder the run
    // removes.
    const std::vector<std::string> volumes = {"/volume1", "/volume2", "/tmp"};
    sandbox::Appliance a(Appliance());
    InstallDoubles(a);
    // The key is written in every row, so the "no" rows do not depend on the default settings
    // file.
    SetConf(a, "support_emmc_boot", c.emmc ? "yes" : "no");
    // A 1 MiB tmpfs makes /volume2 a mounted volume, so -v accepts it; the backup file below is
    // written onto that tmpfs.
    a.mountTmpfs("/volume2", 1 << 20);
    for (const std::string &volume : volumes) {
        a.writeFile(volume + "/ovrib@ckup/zImage", "old image");
    }
    EXPECT_EQ(a.run(Argv(kProgram, c.args)).exitCode, 0);
    for (const std::string &volume : volumes) {
        // Only the run's volume loses its backup folder; every other candidate keeps its own.
        EXPECT_EQ(a.exists(volume + "/ovrib@ckup"), volume != c.volume) << volume;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VolumeOfTheRun,
                         ::testing::Values(VolumeCase{"v", {"-v", "/volume2"}, false, "/volume2"},
                                           // A group update on an eMMC-booting model works in "/tmp".
                                           VolumeCase{"g on eMMC", {"-v", "/volume2", "-g"}, true, "/tmp"},
                                           VolumeCase{"g without eMMC", {"-g"}, false, "/volume1"}),
                         testcase::ByRowName());

struct PatchFile {
    std::string name;
    std::string content;
    // Passed to writeFile. 0244 leaves the owner without read permission while others may read.
    mode_t mode;
};

void WritePatchFiles(sandbox::Appliance &a, const std::vector<PatchFile> &files)
{
    for (const PatchFile &f : files) {
        a.writeFile(kPatch + "/" + f.name, f.content, f.mode);
    }
}

struct RunCase {
    const char *name;
    std::vector<std::string> args;
    std::map<std::string, std::string> answers;
    std::vector<PatchFile> files;
    // Settings keys applied through SetConf before the run.
    std::map<std::string, std::string> conf;
    int exitCode;
    std::string progress;
    std::vector<std::string> calls;  // the names of the doubled steps called
    // Whether kBackup still exists after the run.
    bool backupKept;
};

// The unique the appliance reports (logged as "Org Unique"), so a VERSION holding it passes the
// small update's check.
const std::string kUnique = "unique=\"ovri_x86_64_ds0000\"\n";

std::vector<RunCase> RunCases()
{
    // Short step names for the rows. In this table UPDTUpgradeReasonReset closes every failing row
    // and appears in no finishing one.
    const std::string AN = "UPDTAnalyze", RUN = "CCCIsRunning", PREP = "CCCHostUpgradePrepare",
                      FL = "UPDTFlashUpdate", RB = "UPDTFlashRollback", BK = "UPDTSystemMigrationBackup",
                      ST = "UPDTStagePatch", RM = "UPDTRemoveUpgradeFiles", DUMP = "UPDTDatabaseDump",
                      RESET = "UPDTUpgradeReasonReset";
    // The calls of a run that finishes: analysis, cluster check, flash, backup, staging, dump.
    const std::vector<std::string> finished = {AN, RUN, FL, BK, ST, DUMP};
    // An empty noflashupdate file in the patch folder; no row that writes it calls
    // UPDTFlashUpdate.
    const PatchFile noflash = {"noflashupdate", "", 0644};
    // The flash double's answer has three fields: its status, the letter that starts the record,
    // and 1 when a rollback follows. "21 P 1" gives "P:-21:" and a UPDTFlashRollback call, while
    // "15 P 0" gives "P:-15:" and none. Once CCCIsRunning answers 1, a prepare answer of 1 goes
    // on, while 2, 3, 4 and -1 end the run with 56, 58, 57 and 57.
    return {
        {"analysis refuses", {}, {{AN, "10"}}, {}, {}, 10, "A:-10:", {AN, RESET}, true},
        {"cluster prepared", {}, {{RUN, "1"}, {PREP, "1"}}, {}, {}, 0, "R:0:", {AN, RUN, PREP, FL, BK, ST, DUMP}, false},
        {"cluster refuses 2", {}, {{RUN, "1"}, {PREP, "2"}}, {}, {}, 56, "A:-56:", {AN, RUN, PREP, RESET}, true},
        {"cluster refuses 3", {}, {{RUN, "1"}, {PREP, "3"}}, {}, {}, 58, "A:-58:", {AN, RUN, PREP, RESET}, true},
        {"cluster fails 4", {}, {{RUN, "1"}, {PREP, "4"}}, {}, {}, 57, "A:-57:", {AN, RUN, PREP, RESET}, true},
        {"cluster fails -1", {}, {{RUN, "1"}, {PREP, "-1"}}, {}, {}, 57, "A:-57:", {AN, RUN, PREP, RESET}, true},
        // Failures of the flash step that need no rollback keep the backup.
        {"flash: i211 files", {}, {{FL, "21 A 0"}}, {}, {}, 21, "A:-21:", {AN, RUN, FL, RESET}, true},
        {"flash: patch dir again", {}, {{FL, "1 A 0"}}, {}, {}, 1, "A:-1:", {AN, RUN, FL, RESET}, true},
        {"flash: backup of images", {}, {{FL, "15 P 0"}}, {}, {}, 15, "P:-15:", {AN, RUN, FL, RESET}, true},
        {"flash: table", {}, {{FL, "19 P 0"}}, {}, {}, 19, "P:-19:", {AN, RUN, FL, RESET}, true},
        {"flash: install", {}, {{FL, "16 P 0"}}, {}, {}, 16, "P:-16:", {AN, RUN, FL, RESET}, true},
        // Failures with rollback restore and then drop the backup...
        {"flash: verification", {}, {{FL, "21 P 1"}}, {}, {}, 21, "P:-21:", {AN, RUN, FL, RB, RESET}, false},
        // ...unless the partition cannot be mounted for the restore.
        {"flash: rollback unmountable", {}, {{FL, "21 P 1"}, {RB, "-1"}}, {}, {}, 21, "P:-21:",
         {AN, RUN, FL, RB, RESET}, true},
        // A group update never restores, but drops the backup.
        {"group: special copy", {"-g"}, {{FL, "21 P 1"}}, {}, {}, 21, "P:-21:", {RUN, FL, RESET}, false},
        {"staging fails", {}, {{ST, "-1"}}, {}, {}, 26, "C:-26:", {AN, RUN, FL, BK, ST, RM, RB, RESET}, false},
        {"staging fails, no flash", {}, {{ST, "-1"}}, {noflash}, {}, 26, "C:-26:", {AN, RUN, BK, ST, RM, RESET}, false},
        {"backup fails, dual head", {}, {{BK, "-1"}}, {}, {{"support_dual_head", "yes"}}, 61, "C:-61:",
         {AN, RUN, FL, BK, RB, RESET}, false},
        {"backup fails, dual head, no flash", {}, {{BK, "-1"}}, {noflash}, {{"support_dual_head", "yes"}}, 61,
         "C:-61:", {AN, RUN, BK, RESET}, false},
        {"backup fails, single head", {}, {{BK, "-1"}}, {}, {}, 0, "R:0:", finished, false},
        {"minibox: no backup", {}, {}, {}, {{"minibox", "yes"}}, 0, "R:0:", {AN, RUN, FL, ST, DUMP}, false},
        {"no flash", {}, {}, {noflash}, {}, 0, "R:0:", {AN, RUN, BK, ST, DUMP}, false},
        // The small update's unique check.
        {"small: same model, other case", {"-r", "/volume1"}, {}, {{"VERSION", "unique=\"OVRI_X86_64_DS0000\"\n", 0644}},
         {}, 0, "R:0:", {RUN, FL, DUMP}, false},
        {"small: other model", {"-r", "/volume1"}, {}, {{"VERSION", "unique=\"ovri_x86_64_ds1000\"\n", 0644}}, {},
         12, "A:-12:", {RESET}, true},
        {"small: no VERSION", {"-r", "/volume1"}, {}, {}, {}, 12, "A:-12:", {RESET}, true},
        {"small: empty VERSION", {"-r", "/volume1"}, {}, {{"VERSION", "", 0644}}, {}, 12, "A:-12:", {RESET}, true},
        {"small: VERSION unreadable by owner", {"-r", "/volume1"}, {}, {{"VERSION", kUnique, 0244}}, {}, 12,
         "A:-12:", {RESET}, true},
        {"small: VERSION without unique", {"-r", "/volume1"}, {}, {{"VERSION", "majorversion=\"7\"\n", 0644}}, {},
         12, "A:-12:", {RESET}, true},
        {"small: flash rollback", {"-r", "/volume1"}, {{FL, "21 P 1"}}, {{"VERSION", kUnique, 0644}}, {}, 21,
         "P:-21:", {RUN, FL, RB, RESET}, false},
    };
}

class RunEnding : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunEnding, ExitStatusStateAndRollback)
{
    const RunCase &c = GetParam();
    sandbox::Appliance a(Appliance());
    InstallDoubles(a, c.answers);
    // Patch files go into kPatch after the doubles are installed.
    WritePatchFiles(a, c.files);
    for (const auto &[key, value] : c.conf) {
        // For example, support_dual_head=yes turns a failed backup, which otherwise finishes with
        // 0, into exit 61 with a rollback.
        SetConf(a, key, value);
    }
    sandbox::RunResult r = a.run(Argv(kProgram, c.args));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(Progress(a), c.progress);
    EXPECT_EQ(CallNames(a), c.calls);
    EXPECT_EQ(a.exists(kBackup), c.backupKept);
    // The ending line follows the row's status, so "analysis refuses" must end with "(errno =
    // 10)".
    ExpectEnding(a, c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Table, RunEnding, ::testing::ValuesIn(RunCases()), testcase::ByRowName());

struct FailedCheckCase {
    const char *name;
    std::vector<std::string> args;
    std::map<std::string, std::string> answers;
    std::vector<PatchFile> files;
    std::vector<std::string> messages;  // in this order among the run's messages
};

std::vector<FailedCheckCase> FailedCheckCases()
{
    return {
        {"small: other model",
         {"-r", "/volume1"},
         {},
         {{"VERSION", "unique=\"ovri_x86_64_ds1000\"\n", 0644}},
         {"Org Unique = [ovri_x86_64_ds0000], New Unique=[ovri_x86_64_ds1000]", "fail to analyze smallupdate Unique",
          Failed(12)}},
        {"small: no VERSION",
         {"-r", "/volume1"},
         {},
         {},
         {"the file [" + kPatch + "/VERSION] is not exist", "fail to analyze smallupdate Unique"}},
        {"small: no unique",
         {"-r", "/volume1"},
         {},
         {{"VERSION", "majorversion=\"7\"\n", 0644}},
         {"Fail to Read Patch Unique", "fail to analyze smallupdate Unique"}},
        {"cluster", {}, {{"CCCIsRunning", "1"}, {"CCCHostUpgradePrepare", "3"}}, {}, {"fail to analyze ccc, error = 58"}},
        {"no flash, staging", {}, {{"UPDTStagePatch", "-1"}}, {{"noflashupdate", "", 0644}},
         {"==== Skip flash update ====", "Fail to move/extract hda1 and packages!!", Failed(26)}},
        {"dual head backup", {}, {{"UPDTSystemMigrationBackup", "-1"}}, {}, {"Failed to backup image", Failed(61)}},
    };
}

class FailedCheck : public ::testing::TestWithParam<FailedCheckCase> {};

TEST_P(FailedCheck, LogsItsMessagesInOrder)
{
    const FailedCheckCase &c = GetParam();
    sandbox::Appliance a(Appliance());
    InstallDoubles(a, c.answers);
    // Set in every row; the "dual head backup" row relies on it to stop on the failed backup.
    SetConf(a, "support_dual_head", "yes");
    WritePatchFiles(a, c.files);
    // The exit status is not checked here; RunEnding covers it for the same inputs.
    a.run(Argv(kProgram, c.args));
    std::vector<std::string> messages = Messages(a);
    // Each message is searched from where the previous one was found, so the list must appear in
    // this order. A missing message leaves at on end, and every later message then fails too.
    auto at = messages.begin();
    for (const std::string &m : c.messages) {
        at = std::find(at, messages.end(), m);
        EXPECT_NE(at, messages.end()) << m;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FailedCheck, ::testing::ValuesIn(FailedCheckCases()), testcase::ByRowName());

struct ToolCase {
    const char *name;
    // The exit status the recorder gives when the run calls it.
    int toolExit;
};

class ManufacturingTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ManufacturingTool, RunsWithPatchDirAndVolume)
{
    const int toolExit = GetParam().toolExit;
    sandbox::Appliance a(Appliance());
    InstallDoubles(a);
    // Only a recorder named updater_manutil in the patch folder is added; nothing else tells the
    // run to call it.
    testsupport::InstallRecorder(a, kPatch + "/updater_manutil", toolExit);
    // The run ends with 0 whether the tool succeeds or fails.
    EXPECT_EQ(a.run({kProgram}).exitCode, 0);
    // Exactly one call, with the patch folder and the run's volume as its two arguments.
    EXPECT_EQ(testsupport::RecordedCalls(a, "updater_manutil"), std::vector<std::string>{kPatch + " /volume1"});
    EXPECT_TRUE(HasMessage(a, "updater_manutil exist, execute updater_manutil"));
    // The failure message is logged for the nonzero exit and only for it.
    EXPECT_EQ(HasMessage(a, "Fail to execute " + kPatch + "/updater_manutil"), toolExit != 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ManufacturingTool,
                         ::testing::Values(ToolCase{"tool succeeds", 0}, ToolCase{"tool fails", 3}), testcase::ByRowName());

// Run as "updater" found on PATH: the patch directory is "<volume>/ziv@ev".
sandbox::RunResult RunByBareName(sandbox::Appliance &a)
{
    // exec runs it with the bare argv[0] "updater", found by a PATH search with kPatch put first.
    return a.run({"/bin/sh", "-c", "PATH=" + kPatch + ":$PATH exec updater"});
}

TEST(UpgradeRun, ABareProgramNameTakesThePatchFromTheVolume)
{
    sandbox::Appliance a(Appliance());
    InstallDoubles(a);
    // An empty folder is enough, since only the doubled analysis receives its path.
    a.makeDir("/volume1/ziv@ev");
    sandbox::RunResult r = RunByBareName(a);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Calls(a).front(), "UPDTAnalyze 0 /volume1/ziv@ev");
}

TEST(UpgradeRun, ABareProgramNameWithoutThePatchOnTheVolumeStopsBeforeTheAnalysis)
{
    sandbox::Appliance a(Appliance());
    InstallDoubles(a);
    sandbox::RunResult r = RunByBareName(a);
    // Without that folder the chdir fails with errno 2 and the run ends with 3 before the
    // analysis.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(Progress(a), "A:-3:");
    // The reset is the only doubled step called.
    EXPECT_EQ(Calls(a), std::vector<std::string>{"UPDTUpgradeReasonReset"});
    EXPECT_TRUE(HasMessage(a, "fail to chdir, errno = 2, No such file or directory"));
    EXPECT_TRUE(a.exists(kBackup));
    ExpectEnding(a, 3);
}

// Without the capabilities that let root pass any directory's permissions,
// a start directory can be closed to the run.
std::vector<std::string> WithoutDacOverride(const std::vector<std::string> &argv)
{
    // setpriv removes both capabilities from the inheritable and bounding sets, so the updater,
    // even as root, is held to the directory's mode bits.
    std::vector<std::string> out = {"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                    "--bounding-set=-dac_override,-dac_read_search", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

struct StartCase {
    const char *name;
    // The mode /start is created with; 0 closes it before the run starts.
    mode_t startMode;
    std::map<std::string, std::string> answers;
    std::string closeAt;  // the step at whose call the start directory is closed
    int exitCode;
    std::string progress;
    std::vector<std::string> calls;
    bool backupKept;
};

std::vector<StartCase> StartCases()
{
    // A directory closed from the start ends the run with 1 and "A:-1:". Closed at the dump, an
    // otherwise finished run ends with 2 and "R:-2:" and still calls the reset. Closed at the
    // removal after a failed staging, the run ends with 2 and "C:-2:" in place of the staging's
    // 26.
    return {
        {"cannot open", 0, {}, "", 1, "A:-1:", {"UPDTUpgradeReasonReset"}, true},
        {"closed at the finish", 0755, {}, "UPDTDatabaseDump", 2, "R:-2:",
         {"UPDTAnalyze", "CCCIsRunning", "UPDTFlashUpdate", "UPDTSystemMigrationBackup", "UPDTStagePatch",
          "UPDTDatabaseDump", "UPDTUpgradeReasonReset"},
         false},
        {"closed on a failure", 0755, {{"UPDTStagePatch", "-1"}}, "UPDTRemoveUpgradeFiles", 2, "C:-2:",
         {"UPDTAnalyze", "CCCIsRunning", "UPDTFlashUpdate", "UPDTSystemMigrationBackup", "UPDTStagePatch",
          "UPDTRemoveUpgradeFiles", "UPDTFlashRollback", "UPDTUpgradeReasonReset"},
         false},
    };
}

class StartDirectory : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartDirectory, CannotBeOpenedOrReentered)
{
    const StartCase &c = GetParam();
    sandbox::Appliance a(Appliance());
    InstallDoubles(a, c.answers);
    a.makeDir("/start", c.startMode);
    if (!c.closeAt.empty()) {
        // The step's ".then" file holds "chmod 0 /start", so /start is open when the run starts
        // and is closed only at that step's call.
        a.writeFile("/doubles/" + c.closeAt + ".then", "chmod 0 /start");
    }
    // Run from /start with both capabilities dropped.
    sandbox::RunResult r = a.run(WithoutDacOverride({kProgram}), In("/start"));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(Progress(a), c.progress);
    EXPECT_EQ(CallNames(a), c.calls);
    EXPECT_EQ(a.exists(kBackup), c.backupKept);
    ExpectEnding(a, c.exitCode);
    // Status 1 belongs only to the row whose directory was closed from the start; errno 13 is
    // EACCES.
    if (c.exitCode == 1) {
        EXPECT_TRUE(HasMessage(a, "fail to open current directory. errno=13, Permission denied"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StartDirectory, ::testing::ValuesIn(StartCases()), testcase::ByRowName());

}  // namespace
