// The update hooks in a throwaway appliance: the product `updater -k pre`
// and `-k post` on a plain appliance and on a member of a virtualization
// cluster whose programs the cluster fixture installs, and single rows run
// in real child processes: run or skipped by build number, with the results
// of actions that fail, die or cannot be waited for.
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ccc/fixtures/cluster_fixture.h"
#include "tests/sandbox/appliance.h"
#include "tests/sandbox/bare.h"
#include "tests/support/case_rows.h"
#include "tests/support/log_match.h"
#include "updater/updater_hook.h"

namespace {

using namespace cccfixture;

const std::string kProgram = "/usr/bin/updater";
const std::string kHookLine = "updater_hook:# ";
const std::string kActionLine = "updater_hook_post_lib:# ";
const std::string kFlagRemove = kTool + " --bootup-init-flag-remove";
const std::string kRollback = kTool + " --qor-upgrade-prepare-rollback";
const char *const kOld = "14000";  // below the cluster's default floor: the preparation runs
const std::string kFailedAction = "failed to execute action: 0";

// The lines of one source unit from the from-th captured line on, each at
// error priority.
std::vector<std::string> UnitMessages(sandbox::Appliance &a, const std::string &shape, size_t from = 0)
{
    std::vector<std::string> texts;
    for (const logmatch::Message &m : logmatch::Logged(a, from, shape)) {
        EXPECT_EQ(m.severity, LOG_ERR) << m.text;
        texts.push_back(m.text);
    }
    return texts;
}

std::string Interrupted(int status)
{
    return "upgrade flow is interruptted by hard type pre-hook, err=" + std::to_string(status);
}

// ---------------------------------------------------------------------------
// The product's modes -k pre and -k post.

struct ModeCase {
    std::string name;
    std::string mode;              // "pre" or "post"
    const char *runccc;            // nullptr: no cluster configuration at all
    const char *build;             // the running system's build; "": the key left out
    bool upgrading;                // the cluster is already in an incompatible upgrade
    std::map<std::string, int> programs;
    int exitStatus;
    std::vector<std::string> clusterCalls;
    std::vector<std::string> hookLogs;
    std::vector<std::string> actionLogs;
};

using testcase::PrintTo;

std::vector<ModeCase> ModeCases()
{
    const std::map<std::string, int> prepare2 = {{kSystemPrepare, 2}, {kTool, 0}};
    const std::vector<std::string> prepared = {kSystemPrepare};
    const std::vector<std::string> failedHard = {kFailedAction};
    return {
        // Before an update.
        {"PrePlainAppliance", "pre", nullptr, kOld, false, prepare2, 0, {}, {}, {}},
        {"PreClusterNotRunning", "pre", "no", kOld, false, prepare2, 0, {}, {}, {}},
        {"PreClusterPrepared", "pre", "yes", kOld, false, {{kSystemPrepare, 0}, {kTool, 0}}, 0,
         {kSystemPrepare, kFlagRemove}, {}, {}},
        {"PrePrepareAnswers1", "pre", "yes", kOld, false, {{kSystemPrepare, 1}, {kTool, 0}}, 0, prepared, {}, {}},
        {"PreAlreadyInAnIncompatibleUpgrade", "pre", "yes", kOld, true, prepare2, 0, {}, {}, {}},
        {"PrePrepareRefusesWith2", "pre", "yes", kOld, false, prepare2, 56, prepared,
         {kFailedAction, Interrupted(56)}, {}},
        {"PrePrepareRefusesWith3", "pre", "yes", kOld, false, {{kSystemPrepare, 3}, {kTool, 0}}, 58, prepared,
         {kFailedAction, Interrupted(58)}, {}},
        {"PrePrepareFailsWith7", "pre", "yes", kOld, false, {{kSystemPrepare, 7}, {kTool, 0}}, 57, prepared,
         {kFailedAction, Interrupted(57)}, {}},
        {"PrePrepareKilled", "pre", "yes", kOld, false, {{kSystemPrepare, kKilled}}, 57, prepared,
         {kFailedAction, Interrupted(57)}, {}},
        {"PreNoPrepareProgram", "pre", "yes", kOld, false, {}, 57, {}, {kFailedAction, Interrupted(57)}, {}},
        // A build number that reads as a huge unsigned number still runs
        // the rows of version 0.
        {"PreNegativeBuild", "pre", "yes", "-5", false, prepare2, 56, prepared, {kFailedAction, Interrupted(56)}, {}},
        // A version file without the build number counts as build 0: the
        // rows run.
        {"PreNoBuildNumber", "pre", "yes", "", false, prepare2, 56, prepared, {kFailedAction, Interrupted(56)}, {}},
        // After an update: failures are only logged.
        {"PostPlainAppliance", "post", nullptr, kOld, false, {{kTool, 0}}, 0, {}, {}, {}},
        {"PostClusterRolledBack", "post", "yes", kOld, false, {{kTool, 0}}, 0, {kRollback}, {}, {}},
        {"PostToolRefuses", "post", "yes", kOld, false, {{kTool, 1}}, 0, {kRollback}, {}, {}},
        // A build number the reader cannot take counts as build 0.
        {"PostUnreadableBuildNumber", "post", "yes", "12345678901234567890", false, {{kTool, 0}}, 0, {kRollback},
         {"Failed to get buildnum from /etc.defaults/VERSION"}, {}},
        {"PostToolKilled", "post", "yes", kOld, false, {{kTool, kKilled}}, 0, {kRollback},
         {kFailedAction, "post-hook of version 0 failed, err=255"}, {"Failed to rollback upgrade prepare, ret: -1"}},
        {"PostNoTool", "post", "yes", kOld, false, {}, 0, {},
         {kFailedAction, "post-hook of version 0 failed, err=255"}, {"Failed to rollback upgrade prepare, ret: -1"}},
    };
}

class HookMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(HookMode, ExitStatusAndClusterCalls)
{
    const ModeCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    a.copyIn(OVRI_UPDATER_BIN, kProgram, 0755);
    if (c.runccc) {
        a.writeFile(kInfoConf, std::string("runccc=\"") + c.runccc + "\"\n");
    }
    SetVersion(a, c.build, "");
    if (c.upgrading) {
        a.writeFile(kIncompatibleUpgrading, "");
    }
    for (const auto &[path, status] : c.programs) {
        InstallProgram(a, path, status);
    }

    sandbox::RunOptions options;
    options.timeoutSeconds = 120;
    sandbox::RunResult r = a.run({kProgram, "-k", c.mode}, options);
    EXPECT_EQ(r.exitCode, c.exitStatus) << r.err;
    EXPECT_EQ(Calls(a), c.clusterCalls);
    EXPECT_EQ(UnitMessages(a, kHookLine), c.hookLogs);
    EXPECT_EQ(UnitMessages(a, kActionLine), c.actionLogs);
    // The hook modes report through their exit status alone.
    EXPECT_FALSE(a.exists("/tmp/update.progress"));
}

INSTANTIATE_TEST_SUITE_P(Table, HookMode, ::testing::ValuesIn(ModeCases()),
                         testcase::ByRowName());

// ---------------------------------------------------------------------------
// One row, run in the appliance in a child of the calling process.

constexpr char kRan[] = "/tmp/hook-ran";

// What the test's action answers; the child inherits it.
int gActionResult = 0;

// Notes that it ran (the child's memory dies with it, the file does not).
int NotingAction()
{
    int fd = open(kRan, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, "x", 1);
        close(fd);
    }
    return gActionResult;
}

struct RowCase {
    std::string name;
    uint32_t version;
    uint32_t build;
    int actionResult;
    int result;
    bool ran;
    std::vector<std::string> logs;
};

const std::string kExecuting7000 = "execute hook action for version: 7000";
const uint32_t kMinus5 = static_cast<uint32_t>(-5);

std::vector<RowCase> RowCases()
{
    return {
        {"VersionZeroRunsOnAnyBuild", 0, 7001, 0, 0, true, {}},
        {"RunsOnItsOwnBuild", 7000, 7000, 0, 0, true, {kExecuting7000}},
        {"RunsBelowItsBuild", 7000, 6999, 0, 0, true, {kExecuting7000}},
        {"SkippedAboveItsBuild", 7000, 7001, 0, 0, false, {}},
        {"SkippedAboveItsBuildWhateverTheActionWouldSay", 7000, 7001, 56, 0, false, {}},
        {"NegativeBuildSkipsAVersionedRow", 7000, kMinus5, 0, 0, false, {}},
        {"NegativeBuildRunsVersionZero", 0, kMinus5, 0, 0, true, {}},
        {"NegativeBuildRunsARowAsLarge", kMinus5, kMinus5, 0, 0, true, {"execute hook action for version: -5"}},
        {"FailureGivesTheExitCode", 0, 100, 56, 56, true, {kFailedAction}},
        {"MinusOneReadsAs255", 0, 100, -1, 255, true, {kFailedAction}},
        {"VersionedFailureNamesTheVersion", 7000, 7000, 3, 3, true,
         {kExecuting7000, "failed to execute action: 7000"}},
    };
}

class HookRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(HookRow, RunOrSkippedByBuild)
{
    const RowCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    EXPECT_EQ(a.call([&] {
        gActionResult = c.actionResult;
        const UPDATE_HOOK row = {c.version, NotingAction, UPDT_HOOK_HARD};
        EXPECT_EQ(UPDTHookExecute(&row, c.build), c.result);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }),
              0);
    EXPECT_EQ(a.exists(kRan), c.ran);
    EXPECT_EQ(UnitMessages(a, kHookLine), c.logs);
}

INSTANTIATE_TEST_SUITE_P(Table, HookRow, ::testing::ValuesIn(RowCases()),
                         testcase::ByRowName());

// What an action prints is lost: its standard streams are "/dev/null".
int StreamsOnDevNull()
{
    struct stat null;
    if (stat("/dev/null", &null) != 0) {
        return 1;
    }
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != null.st_rdev) {
            return 2;
        }
    }
    return 0;
}

int KilledAction()
{
    raise(SIGKILL);
    return 0;
}

TEST(HookAction, RunsWithItsStreamsOnDevNull)
{
    sandbox::Appliance a(sandbox::Bare());
    EXPECT_EQ(a.call([] { return UPDTHookActionRun(StreamsOnDevNull); }), 0);
}

TEST(HookAction, AnActionKilledBySignalFailsItsRow)
{
    sandbox::Appliance a(sandbox::Bare());
    EXPECT_EQ(a.call([] {
        const UPDATE_HOOK row = {0, KilledAction, UPDT_HOOK_HARD};
        EXPECT_EQ(UPDTHookExecute(&row, 100), 128 + SIGKILL);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }),
              0);
    EXPECT_EQ(UnitMessages(a, kHookLine), std::vector<std::string>{kFailedAction});
}

// With SIGCHLD ignored the kernel reaps the child itself and the wait
// cannot learn what the action did: that is no success.
TEST(HookAction, AWaitThatFailsFailsItsRow)
{
    sandbox::Appliance a(sandbox::Bare());
    EXPECT_EQ(a.call([] {
        signal(SIGCHLD, SIG_IGN);
        gActionResult = 0;
        const UPDATE_HOOK row = {0, NotingAction, UPDT_HOOK_HARD};
        EXPECT_EQ(UPDTHookExecute(&row, 100), -1);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }),
              0);
    EXPECT_TRUE(a.exists(kRan));
    std::vector<std::string> logs = UnitMessages(a, kHookLine);
    ASSERT_EQ(logs.size(), 2u);
    std::string rest;
    EXPECT_TRUE(logmatch::Shape(logs[0], "failed to wait for hook action [#], errno=10", &rest) && rest.empty())
        << logs[0];
    EXPECT_EQ(logs[1], kFailedAction);
}

TEST(HookAction, ANullRowIsRefused)
{
    sandbox::Appliance a(sandbox::Bare());
    EXPECT_EQ(a.call([] { return UPDTHookExecute(nullptr, 100) == -1 ? 0 : 1; }), 0);
    EXPECT_EQ(UnitMessages(a, kHookLine), std::vector<std::string>{"bad parameter"});
}

}  // namespace
