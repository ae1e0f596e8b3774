// The build-specific finishing steps: the database dump through the real
// "/bin/sh" and the appliance's database tools (stand-ins), and the reset of
// the upgrade reason in the package services' configuration, each called
// inside the appliance and then in complete runs of the product updater.
#include <json-c/json.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/bare.h"
#include "tests/sandbox/database_fixtures.h"
#include "tests/sandbox/sample_patch.h"
#include "tests/sandbox/service_fixtures.h"
#include "tests/support/case_rows.h"
#include "tests/support/log_match.h"
#include "tests/support/standins.h"
#include "tests/updater/upgrade_run_support.h"
#include "system/service.h"
#include "updater/run_calls.h"

namespace {

using logmatch::Messages;
using testcase::PrintTo;
using upgraderun::LogText;

using Calls = std::vector<std::string>;
using testsupport::RecordedCalls;

// The arguments expected in pg_dumpall's one recorded call whenever a dump happens, with its
// output file in the database folder; vectors are compared whole, so any extra call fails a test.
const Calls kDumpCall = {"-U postgres --disable-triggers -f " + sandbox::kDatabaseDir + "/pgsql-32bit.sql"};
// The database script's expected calls in this exact order; vector equality makes order matter, so
// a stop recorded before the start fails.
const Calls kStartStop = {"start", "stop"};
// Logged as the last message of every failing dump case, after the more specific message that
// names the cause.
const char kDumpFailed[] = "Failed to dump pgsql database.";

// Names in "/tmp" that belong to the dump (its script, or the updater's
// private folder that holds it): nothing may be left of it.
std::vector<std::string> DumpLeftovers(sandbox::Appliance &a)
{
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(a.hostPath("/tmp"))) {
        const std::string name = e.path().filename();
        if (name.find("DDPGDUMP") != std::string::npos || name.rfind("updater.", 0) == 0) {
            left.push_back(name);
        }
    }
    // Entries come in unspecified directory order; callers only compare against empty or one-name
    // vectors, so order never matters.
    return left;
}

// Calls a step inside the appliance; the updater's messages it logged.
std::vector<std::string> Step(sandbox::Appliance &a, void (*step)(void))
{
    // The syslog length is taken before the call so that only messages logged by this step are
    // returned, not those from setting the appliance up.
    const size_t from = a.syslog().size();
    // The lambda always returns 0, so this only checks that the call itself reports 0; the step's
    // outcome is judged by its messages and files.
    EXPECT_EQ(a.call([step] {
        step();
        return 0;
    }),
              0);
    // Messages logged since `from`, with LOG_ERR passed as Messages' level argument.
    return Messages(a, from, LOG_ERR);
}

// ---- Database dump ----

struct DumpCase {
    // Row name that testcase::ByRowName turns into the instance's test name.
    const char *name;
    const char *build;                     // nullptr: no "/etc.defaults/VERSION" at all
    const char *script;                    // the start and stop script's name
    int scriptStatus;                      // what it exits with
    // Drives three expectations at once: the script's calls, pg_dumpall's call and the dump log
    // file.
    bool dumped;                           // the script ran
    // Matched in order, one logged message per entry.
    std::vector<std::string> messages;     // "*" at the end: a leading text
};

// Parameterised fixture: each DumpCase row below runs the test once.
class DatabaseDump : public ::testing::TestWithParam<DumpCase> {};

// Sizes must match first, so two empty vectors match and any extra message fails; then each entry
// matches exactly, or as a prefix when it ends in '*', e.g. "failed to dump database[0x*" matches
// any message starting "failed to dump database[0x".
bool Matches(const std::vector<std::string> &logged, const std::vector<std::string> &expected)
{
    if (logged.size() != expected.size()) {
        return false;
    }
    for (size_t i = 0; i < logged.size(); ++i) {
        const std::string &e = expected[i];
        // The ternary binds looser than &&, so the whole `!e.empty() && e.back() == '*'` is its
        // condition; the empty check keeps back() off an empty string, which then must equal the
        // message exactly.
        bool ok = !e.empty() && e.back() == '*' ? logged[i].rfind(e.substr(0, e.size() - 1), 0) == 0 : logged[i] == e;
        if (!ok) {
            return false;
        }
    }
    return true;
}

TEST_P(DatabaseDump, RunsTheScriptOnOldBuildsOnlyAndLeavesNothingBehind)
{
    const DumpCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    sandbox::installDatabase(a, c.script);
    // The exit code goes in a file named after the script, e.g. "S20pgsql.sh.status" holding "1\n"
    // for script_fails.
    a.writeFile("/etc/standins/" + std::string(c.script) + ".status", std::to_string(c.scriptStatus) + "\n");
    if (c.build) {
        sandbox::setInstalledBuild(a, c.build);
    } else {
        // With no version file, the step cannot read a build; that row expects the build-number
        // message, then kDumpFailed, and no call at all.
        a.remove("/etc.defaults/VERSION");
    }
    std::vector<std::string> logged = Step(a, UPDTDatabaseDump);
    EXPECT_TRUE(Matches(logged, c.messages)) << ::testing::PrintToString(logged);
    // When no dump is expected, neither the script nor pg_dumpall may be called even once.
    EXPECT_EQ(RecordedCalls(a, c.script), c.dumped ? kStartStop : Calls{});
    EXPECT_EQ(RecordedCalls(a, "pg_dumpall"), c.dumped ? kDumpCall : Calls{});
    // The dump log exists exactly when the dump ran, including when the script exits 1.
    EXPECT_EQ(a.exists(sandbox::kDatabaseDir + "/pg_upgrade_dump.log"), c.dumped);
    // Checked in every row, failing ones too: the step removes what it made in "/tmp" on every
    // path.
    EXPECT_EQ(DumpLeftovers(a), std::vector<std::string>{});
}

// Builds 5873 and 5000 and an empty build dump, 5874 and 42218 do not; the older script name
// "pgsql.sh" is also used; a script exiting 1 still records its start and stop and the pg_dumpall
// call but logs two failure messages.
INSTANTIATE_TEST_SUITE_P(
    Builds, DatabaseDump,
    ::testing::Values(
        DumpCase{"build_5873", "5873", "S20pgsql.sh", 0, true, {}},
        DumpCase{"build_5874_no_dump", "5874", "S20pgsql.sh", 0, false, {}},
        DumpCase{"build_42218_no_dump", "42218", "S20pgsql.sh", 0, false, {}},
        DumpCase{"older_script_name", "5000", "pgsql.sh", 0, true, {}},
        DumpCase{"empty_build_counts_as_0", "", "S20pgsql.sh", 0, true, {}},
        DumpCase{"script_fails", "5873", "S20pgsql.sh", 1, true, {"failed to dump database[0x*", kDumpFailed}},
        DumpCase{"no_version_file", nullptr, "S20pgsql.sh", 0, false, {"Failed to get build number", kDumpFailed}}),
    testcase::ByRowName());

// A symlink sits at the name the dump's script could take, pointing at "/etc/victim"; the dump
// must log nothing, still call pg_dumpall, and leave the target's bytes unchanged.
TEST(DatabaseDumpTmp, APlantedLinkAtAFixedScriptNameIsNeitherFollowedNorRun)
{
    sandbox::Appliance a(sandbox::Bare());
    sandbox::installDatabase(a);
    sandbox::setInstalledBuild(a, "5873");
    a.writeFile("/etc/victim", "keep me\n");
    a.symlink("/etc/victim", "/tmp/.@DDPGDUMP.sh");
    EXPECT_EQ(Step(a, UPDTDatabaseDump), std::vector<std::string>{});
    EXPECT_EQ(a.readFile("/etc/victim"), "keep me\n");
    EXPECT_EQ(RecordedCalls(a, "pg_dumpall"), kDumpCall);
    // The link is another user's business; only the dump's own folder goes.
    EXPECT_EQ(DumpLeftovers(a), std::vector<std::string>{".@DDPGDUMP.sh"});
}

// "/tmp" becomes a tmpfs of 64 << 10 = 65536 bytes, filled from inside the appliance until a write
// fails; the dump must then fail before writing any script, calling neither the script nor
// pg_dumpall.
TEST(DatabaseDumpTmp, AFullTmpIsAFailedDumpAndNoPartialScriptRuns)
{
    sandbox::Appliance a(sandbox::Bare());
    sandbox::installDatabase(a);
    sandbox::setInstalledBuild(a, "5873");
    a.mountTmpfs("/tmp", 64 << 10);
    EXPECT_EQ(a.call([] {
        FILE *fp = fopen("/tmp/filler", "we");
        const std::string block(4096, 'x');
        // The body is empty; the condition does the work. fflush after each 4096-byte block makes
        // a full disk show up as a failed flush at once instead of staying in the stdio buffer.
        // "/tmp/filler" matches neither leftover pattern.
        while (fp && fwrite(block.data(), 1, block.size(), fp) == block.size() && fflush(fp) == 0) {
        }
        if (fp) {
            fclose(fp);
        }
        return 0;
    }),
              0);
    std::vector<std::string> logged = Step(a, UPDTDatabaseDump);
    // The bracketed text is strerror's text for ENOSPC.
    EXPECT_EQ(logged, (std::vector<std::string>{"failed to create script for upgrading PostgreSQL [No space left on device]",
                                                kDumpFailed}));
    EXPECT_EQ(RecordedCalls(a, "S20pgsql.sh"), Calls{});
    EXPECT_EQ(RecordedCalls(a, "pg_dumpall"), Calls{});
    EXPECT_EQ(DumpLeftovers(a), std::vector<std::string>{});
}

// ---- Reset of the upgrade reason ----

std::string Compact(const std::string &text)
{
    // Parses and re-serialises in plain form, so spacing and line breaks in the written file do
    // not count; unparseable text becomes "NULL".
    json_object *obj = json_tokener_parse(text.c_str());
    // The string json-c returns belongs to obj, so it is copied into s before json_object_put
    // frees obj; json_object_put also accepts the NULL of a failed parse.
    std::string s = obj ? json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN) : "NULL";
    json_object_put(obj);
    return s;
}

// e.g. Runtime("pkg-default") is kServiceRuntimeDir + "/pkg-default.cfg".
std::string Runtime(const std::string &name) { return sandbox::kServiceRuntimeDir + "/" + name + ".cfg"; }

// The layer files after a reset on build 7135, from those before it: the
// reason leaves the custom list of every package service in the run-time
// layer, the invalid default files lie in "error" as they were, the
// non-object override file is gone, and every other file is byte-identical.
// The run-time files the reset wrote are compared as JSON.
void ExpectResetDone(sandbox::Appliance &a, const std::map<std::string, std::string> &before)
{
    // The four run-time files the reset writes, as compact JSON; pkg-array-override gets one
    // although only its override file held data before.
    const std::map<std::string, std::string> written = {
        {Runtime("pkg-runtime"), "{}"},
        {Runtime("pkg-default"), "{\"custom\":[\"media-index\"]}"},
        {Runtime("pkg-override"), "{\"pause\":\"yes\",\"custom\":[\"share-sync\"]}"},
        {Runtime("pkg-array-override"), "{\"custom\":[\"photo-thumb\"]}"},
    };
    std::map<std::string, std::string> expected;
    // Builds the expected tree from the snapshot: a default file "bad-x.cfg" moves to
    // kServiceDefaultDir + "/error/bad-x.cfg" with the same bytes, the array override file is
    // dropped, all else stays.
    for (const auto &[path, bytes] : before) {
        std::string at = path;
        const std::string name = std::filesystem::path(path).filename();
        // rfind with position 0 is a prefix test: true only when the path begins with the default
        // folder plus "/bad-".
        if (path.rfind(sandbox::kServiceDefaultDir + "/bad-", 0) == 0) {
            at = sandbox::kServiceDefaultDir + "/error/" + name;
        }
        if (path == sandbox::kServiceOverrideDir + "/pkg-array-override.cfg") {
            continue;
        }
        expected[at] = bytes;
    }
    std::map<std::string, std::string> after = sandbox::serviceLayerFiles(a);
    // Each written file is checked as JSON and then taken out of both maps, so the final
    // byte-exact comparison covers only files the reset should not touch; a missing file ends the
    // function through ASSERT.
    for (const auto &[path, json] : written) {
        ASSERT_TRUE(after.count(path)) << path;
        EXPECT_EQ(Compact(after[path]), json) << path;
        after.erase(path);
        expected.erase(path);
    }
    // Also fails on any file the reset created or left that the expected tree lacks.
    EXPECT_EQ(after, expected);
}

struct NoResetCase {
    const char *name;
    const char *build;  // nullptr: no "/etc.defaults/VERSION"
    // A leading text: only that many characters of the logged message are compared.
    std::string message;
};

class ReasonResetNotNeeded : public ::testing::TestWithParam<NoResetCase> {};

// The step must log exactly one message beginning with the row's text and leave every layer file
// byte-identical.
TEST_P(ReasonResetNotNeeded, OtherBuildsChangeNothing)
{
    const NoResetCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    sandbox::installFixtureServices(a);
    if (c.build) {
        sandbox::setInstalledBuild(a, c.build);
    } else {
        a.remove("/etc.defaults/VERSION");
    }
    const std::map<std::string, std::string> before = sandbox::serviceLayerFiles(a);
    std::vector<std::string> logged = Step(a, UPDTUpgradeReasonReset);
    ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
    // substr never throws here: a shorter message just yields a shorter string that fails the
    // comparison.
    EXPECT_EQ(logged[0].substr(0, c.message.size()), c.message);
    EXPECT_EQ(sandbox::serviceLayerFiles(a), before);
}

// "07135" and "71350" do not reset, so the build is not read as a number; the messages end in a
// space after the build.
INSTANTIATE_TEST_SUITE_P(
    Builds, ReasonResetNotNeeded,
    ::testing::Values(NoResetCase{"build_7136", "7136", "No need to reset reason for v.7136 "},
                      NoResetCase{"leading_zero", "07135", "No need to reset reason for v.07135 "},
                      NoResetCase{"build_7134", "7134", "No need to reset reason for v.7134 "},
                      NoResetCase{"longer_text", "71350", "No need to reset reason for v.71350 "},
                      NoResetCase{"no_version_file", nullptr, "Failed to get build number [0x"}),
    testcase::ByRowName());

// A reset on 7135: one start message, the layer files as ExpectResetDone describes, and the three
// rewritten run-time files given mode 0644.
TEST(ReasonReset, Build7135TakesTheReasonOutOfEveryPackageServiceInTheRuntimeLayer)
{
    sandbox::Appliance a(sandbox::Bare());
    sandbox::installFixtureServices(a);
    sandbox::setInstalledBuild(a, "7135");
    const std::map<std::string, std::string> before = sandbox::serviceLayerFiles(a);
    std::vector<std::string> logged = Step(a, UPDTUpgradeReasonReset);
    EXPECT_EQ(logged, std::vector<std::string>{"Start reset reason for v.7135 "});
    ExpectResetDone(a, before);
    for (const char *name : {"pkg-runtime", "pkg-default", "pkg-override"}) {
        struct stat st;
        // lstat, so a symlink left at the path would be checked as the link itself and not its
        // target.
        ASSERT_EQ(lstat(a.hostPath(Runtime(name)).c_str(), &st), 0) << name;
        // 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky bits,
        // so 0644 must hold exactly.
        EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
    }

    // A second reset finds nothing more to take out.
    const std::map<std::string, std::string> done = sandbox::serviceLayerFiles(a);
    EXPECT_EQ(Step(a, UPDTUpgradeReasonReset), std::vector<std::string>{"Start reset reason for v.7135 "});
    EXPECT_EQ(sandbox::serviceLayerFiles(a), done);
}

TEST(ReasonReset, AWriteThatFailsIsLoggedAndTheOtherServicesAreStillReset)
{
    sandbox::Appliance a(sandbox::Bare());
    sandbox::installFixtureServices(a);
    sandbox::setInstalledBuild(a, "7135");
    // The run-time file of one service is a folder: its write cannot put a
    // file there.
    a.remove(Runtime("pkg-runtime"));
    a.makeDir(Runtime("pkg-runtime"));
    // The override file gives pkg-runtime the reason, so the reset must try to write its run-time
    // path, which is now a folder.
    a.writeFile(sandbox::kServiceOverrideDir + "/pkg-runtime.cfg", "{ \"custom\": [ \"qor-upgrade\" ] }\n");
    std::vector<std::string> logged = Step(a, UPDTUpgradeReasonReset);
    ASSERT_EQ(logged.size(), 2u) << ::testing::PrintToString(logged);
    EXPECT_EQ(logged[0], "Start reset reason for v.7135 ");
    // rfind at 0 returns 0 only for a message that starts with the text; any other result prints
    // the message.
    EXPECT_EQ(logged[1].rfind("Failed to reset pkg-runtime [0x2800 ", 0), 0u) << logged[1];
    EXPECT_EQ(Compact(a.readFile(Runtime("pkg-default"))), "{\"custom\":[\"media-index\"]}");
    EXPECT_EQ(Compact(a.readFile(Runtime("pkg-override"))), "{\"pause\":\"yes\",\"custom\":[\"share-sync\"]}");
}

// The failing service is the first that the listing gives of those that
// hold the reason, so a walk that stopped at it would leave the others.
TEST(ReasonReset, AWriteThatFailsFirstStillLetsTheLaterServicesBeReset)
{
    // The services that end with a run-time file after a full reset, per ExpectResetDone.
    const std::vector<std::string> holders = {"pkg-runtime", "pkg-default", "pkg-override", "pkg-array-override"};
    sandbox::Appliance a(sandbox::Bare());
    sandbox::installFixtureServices(a);
    sandbox::setInstalledBuild(a, "7135");
    // Asks the service listing inside the appliance for the first name that is one of the holders;
    // `found` is reset to -1 on each miss, so the loop stops only on a match and returns its index
    // in holders.
    const int first = a.call([&holders] {
        OLIBC_STR_LIST *services = OLIBCListAlloc(1024);
        int found = -1;
        if (services != nullptr && OVRIServiceEnum(&services) == 0) {
            for (int i = 0; i < services->nItem && found < 0; ++i) {
                const char *name = OLIBCListGet(services, i);
                // A null entry is searched as "", which matches no holder.
                auto it = std::find(holders.begin(), holders.end(), name ? name : "");
                found = it == holders.end() ? -1 : static_cast<int>(it - holders.begin());
            }
        }
        OLIBCListFree(services);
        return found;
    });
    // Without a holder in the listing there would be no first service to break.
    ASSERT_GE(first, 0);
    const std::string failing = holders[first];
    // Same breakage as the test above, applied to whichever holder the listing gives first.
    a.remove(Runtime(failing));
    a.makeDir(Runtime(failing));
    a.writeFile(sandbox::kServiceOverrideDir + "/" + failing + ".cfg", "{ \"custom\": [ \"qor-upgrade\" ] }\n");
    std::vector<std::string> logged = Step(a, UPDTUpgradeReasonReset);
    ASSERT_EQ(logged.size(), 2u) << ::testing::PrintToString(logged);
    EXPECT_EQ(logged[1].rfind("Failed to reset " + failing + " [0x2800 ", 0), 0u) << logged[1];
    // Every other holder must still get a run-time file without the text "qor-upgrade"; a plain
    // text search, so any occurrence fails.
    for (const std::string &name : holders) {
        if (name != failing) {
            ASSERT_TRUE(a.exists(Runtime(name))) << name;
            EXPECT_EQ(a.readFile(Runtime(name)).find("qor-upgrade"), std::string::npos) << name;
        }
    }
}

}  // namespace

// ---- Complete runs of the product updater ----

namespace run {

// Folder of the sample patch: the updater runs from it, and MissingRamdisk removes "rd.gz" from
// it.
const std::string kPatch = "/volume1/patch";

// The installed system of the build, its disks and the sample patch with the
// product updater, the database and the fixture services. On a network
// installation ("/initrd" absent) the version floor of a running system
// does not apply, so that an old installed build can complete a run.
struct Installed {
    std::string build;
    bool netInstall = false;
    // Called last in Install, after every fixture, so it can overwrite one, e.g. the script's exit
    // status; the default does nothing.
    std::function<void(sandbox::Appliance &)> before = [](sandbox::Appliance &) {};
};

sandbox::Options ApplianceOptions(const Installed &i)
{
    sandbox::Options o;
    // 96 << 20 = 100,663,296 bytes.
    o.volumeBytes = 96ull << 20;
    o.initrd = !i.netInstall;
    return o;
}

void Install(sandbox::Appliance &a, const Installed &i)
{
    // Build, disks, patch, database and services are set up before the `before` hook runs.
    sandbox::setInstalledBuild(a, i.build);
    sandbox::addUpgradeDisks(a);
    sandbox::SamplePatchOptions options;
    options.updater = OVRI_UPDATER_BIN;
    sandbox::makeSamplePatch(a, options);
    sandbox::installDatabase(a);
    sandbox::installFixtureServices(a);
    // What the progress file says when the database is dumped.
    a.writeFile("/etc/standins/pg_dumpall.then", "cp /tmp/update.progress /tmp/progress-at-dump\n");
    i.before(a);
}

sandbox::RunResult Run(sandbox::Appliance &a)
{
    sandbox::RunOptions o;
    o.cwd = kPatch;
    // The updater is started by its path inside the patch, with a 240 second limit.
    o.timeoutSeconds = 240;
    return sandbox::runListingBootMounts(a, {kPatch + "/updater"}, o);
}

// "R:0" marks a completed run in the tests below.
std::string FinalRecord(sandbox::Appliance &a) { return upgraderun::Record(a.readFile("/tmp/update.progress")); }

bool HasText(const std::vector<std::string> &texts, const std::string &prefix)
{
    // True when any message starts with the prefix.
    return std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return t.rfind(prefix, 0) == 0; });
}

const char kDone[] = "Congratulations!! The update has been completed!!";

// Installs the system and runs the updater, which must complete: exit
// status 0, the finished record, nothing left of the dump in "/tmp", the
// services' files as they were (a successful run resets no reason), the boot
// lock free. The updater's messages.
std::vector<std::string> RunToCompletion(sandbox::Appliance &a, const Installed &installed)
{
    Install(a, installed);
    // Snapshot taken after Install and before the run, so only changes the run makes are caught.
    const std::map<std::string, std::string> services = sandbox::serviceLayerFiles(a);
    sandbox::RunResult r = Run(a);
    EXPECT_EQ(r.exitCode, 0) << r.err << LogText(a);
    EXPECT_EQ(FinalRecord(a), "R:0");
    EXPECT_EQ(DumpLeftovers(a), std::vector<std::string>{});
    EXPECT_EQ(sandbox::serviceLayerFiles(a), services);
    EXPECT_TRUE(sandbox::bootLockFree(a, r.out)) << r.out;
    std::vector<std::string> log = Messages(a);
    // !log.empty() keeps back() off an empty vector.
    EXPECT_TRUE(!log.empty() && log.back() == kDone) << LogText(a);
    return log;
}

}  // namespace run

// A net install of 5873 runs to completion with the dump, the script started and stopped around
// it, and "C:100" in the progress copy.
TEST(FinishRun, Build5873DumpsTheDatabaseBeforeTheFinishedRecord)
{
    const run::Installed installed{"5873", true};
    sandbox::Appliance a(run::ApplianceOptions(installed));
    std::vector<std::string> log = run::RunToCompletion(a, installed);
    EXPECT_EQ(RecordedCalls(a, "S20pgsql.sh"), kStartStop);
    EXPECT_EQ(RecordedCalls(a, "pg_dumpall"), kDumpCall);
    EXPECT_EQ(upgraderun::Record(a.readFile("/tmp/progress-at-dump")), "C:100");
    EXPECT_FALSE(run::HasText(log, kDumpFailed)) << LogText(a);
}

TEST(FinishRun, Build5874WritesNoScript)
{
    const run::Installed installed{"5874", true};
    sandbox::Appliance a(run::ApplianceOptions(installed));
    run::RunToCompletion(a, installed);
    EXPECT_EQ(RecordedCalls(a, "S20pgsql.sh"), Calls{});
    EXPECT_EQ(RecordedCalls(a, "pg_dumpall"), Calls{});
    // The copy only appears when pg_dumpall runs, so its absence confirms no dump.
    EXPECT_FALSE(a.exists("/tmp/progress-at-dump"));
}

// The script's exit status 3 is set through the `before` hook; RunToCompletion still requires exit
// 0.
TEST(FinishRun, AFailedDumpIsLoggedAndTheRunStillSucceeds)
{
    const run::Installed installed{"5873", true, [](sandbox::Appliance &a) {
                                       a.writeFile("/etc/standins/S20pgsql.sh.status", "3\n");
                                   }};
    sandbox::Appliance a(run::ApplianceOptions(installed));
    std::vector<std::string> log = run::RunToCompletion(a, installed);
    auto at = std::find_if(log.begin(), log.end(),
                           [](const std::string &t) { return t.rfind("failed to dump database[0x", 0) == 0; });
    ASSERT_NE(at, log.end()) << LogText(a);
    // Checked before at[1] so that reading the next message never goes past the end.
    ASSERT_NE(at + 1, log.end());
    EXPECT_EQ(at[1], kDumpFailed);
}

// A complete run on 7135 logs neither reset message and makes no dump.
TEST(FinishRun, ASuccessfulRunOnBuild7135ResetsNothing)
{
    const run::Installed installed{"7135", true};
    sandbox::Appliance a(run::ApplianceOptions(installed));
    std::vector<std::string> log = run::RunToCompletion(a, installed);
    EXPECT_FALSE(run::HasText(log, "Start reset reason")) << LogText(a);
    EXPECT_FALSE(run::HasText(log, "No need to reset reason")) << LogText(a);
    EXPECT_EQ(RecordedCalls(a, "pg_dumpall"), Calls{});
}

struct FailedRunCase {
    const char *name;
    const char *build;
    bool netInstall;
    std::function<void(sandbox::Appliance &)> breakIt;
    // Expected exit status, also quoted in the run's last message.
    int exitCode;
    bool reset;  // the reason is taken out
};

using testcase::PrintTo;

class FinishFailedRun : public ::testing::TestWithParam<FailedRunCase> {};

// A failed run ends with the failure message, preceded by the reset note; the layers are reset or
// left untouched, no dump happens and the boot lock is free.
TEST_P(FinishFailedRun, ResetsTheReasonOnBuild7135Only)
{
    const FailedRunCase &c = GetParam();
    const run::Installed installed{c.build, c.netInstall, c.breakIt};
    sandbox::Appliance a(run::ApplianceOptions(installed));
    run::Install(a, installed);
    const std::map<std::string, std::string> before = sandbox::serviceLayerFiles(a);

    sandbox::RunResult r = run::Run(a);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err << LogText(a);
    // e.g. exitCode 20 gives "Failed to accomplish the update! (errno = 20)".
    const std::string failed = "Failed to accomplish the update! (errno = " + std::to_string(c.exitCode) + ")";
    std::vector<std::string> log = Messages(a);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), failed);
    const std::string note = c.reset ? std::string("Start reset reason for v.") + c.build + " "
                                     : std::string("No need to reset reason for v.") + c.build + " ";
    ASSERT_GE(log.size(), 2u);
    // The reset note must come directly before the failure message.
    EXPECT_EQ(log[log.size() - 2], note) << LogText(a);
    if (c.reset) {
        ExpectResetDone(a, before);
    } else {
        EXPECT_EQ(sandbox::serviceLayerFiles(a), before);
    }
    // No database dump on a failed run.
    EXPECT_EQ(RecordedCalls(a, "pg_dumpall"), Calls{});
    EXPECT_TRUE(sandbox::bootLockFree(a, r.out)) << r.out;
}

// Rows using MissingRamdisk run net installs and expect exit 19; rows using Nothing run with
// "/initrd" and expect exit 20.
void MissingRamdisk(sandbox::Appliance &a) { a.remove(run::kPatch + "/rd.gz"); }
void Nothing(sandbox::Appliance &) {}

// A reset follows only when the build text is exactly "7135", whichever way the run failed;
// "07135" fails the same way as the second row but resets nothing.
INSTANTIATE_TEST_SUITE_P(
    Builds, FinishFailedRun,
    ::testing::Values(FailedRunCase{"build_7135_below_the_version_floor", "7135", false, Nothing, 20, true},
                      FailedRunCase{"build_7135_image_missing", "7135", true, MissingRamdisk, 19, true},
                      FailedRunCase{"build_7136", "7136", false, Nothing, 20, false},
                      FailedRunCase{"build_07135", "07135", true, MissingRamdisk, 19, false}),
    testcase::ByRowName());
