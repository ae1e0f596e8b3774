// The cluster's preparation for an update and its rollback, with the
// cluster's programs standing at their fixed paths in the appliance: which
// program runs, with which argument, in which order, and what its exit
// status makes of the result.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ccc/ccc.h"
#include "tests/ccc/fixtures/cluster_fixture.h"
#include "tests/sandbox/appliance.h"
#include "tests/support/case_rows.h"

namespace {

using namespace cccfixture;

// Every run begins by logging kPreparing.
const std::string kPreparing = "CCC host upgrade preparing...";
const std::string kIncompatible = "New version QOR is INCOMPATIBLE";
const std::string kCompatible = "New version QOR is compatible with current cluster";
const std::string kShutdown = "Start to shutdown guests before upgrading";
// What the cluster tool is called with after a preparation that succeeded.
const std::string kFlagRemove = kTool + " --bootup-init-flag-remove";

// Messages match whole, or by their beginning where the wanted text ends in
// '*' (a failure that quotes the error record of another library).
void ExpectMessages(const std::vector<std::string> &got, const std::vector<std::string> &want, const std::string &name)
{
    // Lists of different lengths never match; otherwise the loop stops at the first line that
    // differs.
    bool match = got.size() == want.size();
    for (size_t i = 0; match && i < want.size(); ++i) {
        // e.g. "Get buildnumber fail[*" matches any line that begins with "Get buildnumber fail[".
        if (!want[i].empty() && want[i].back() == '*') {
            match = got[i].rfind(want[i].substr(0, want[i].size() - 1), 0) == 0;
        } else {
            match = got[i] == want[i];
        }
    }
    std::string all;
    for (const std::string &m : got) {
        all += "  " + m + "\n";
    }
    // All logged lines go in the report, so a mismatch shows what was logged instead.
    EXPECT_TRUE(match) << name << ": logged\n" << all;
}

// The four ways the force marker can stand: absent, root's regular file, another owner's file, or
// a link.
enum class Marker { kNone, kRoot, kOtherOwner, kLink };

void PlaceForceMarker(sandbox::Appliance &a, Marker marker)
{
    switch (marker) {
    case Marker::kNone:
        break;
    case Marker::kRoot:
        a.writeFile(kForce, "");
        break;
    case Marker::kOtherOwner:
        // Owner and group 1000, so the marker is not root's.
        a.writeFile(kForce, "", 0644, 1000, 1000);
        break;
    case Marker::kLink:
        // The link's target is root's own regular file, so only being a link can make the marker
        // be ignored.
        a.writeFile("/etc/ccc-force", "");
        a.symlink("/etc/ccc-force", kForce);
        break;
    }
}

struct PrepareCase {
    std::string name;
    const char *build;  // the running build; nullptr: no version file
    Marker force;
    bool upgrading;                    // the cluster's incompatible-upgrade marker
    // The status kKilled is used in the rows whose names say "killed".
    std::map<std::string, int> programs;  // installed programs and their exit statuses
    int result;
    // The programs run, each with its arguments, in the order they ran.
    std::vector<std::string> calls;
    std::vector<std::string> messages;
};

using testcase::PrintTo;

std::vector<PrepareCase> PrepareCases()
{
    // Builds one apart, so kOld is incompatible and kNew compatible with the default floor.
    const char *kOld = "14887";  // one build below the default floor
    const char *kNew = "14888";
    const std::map<std::string, int> allReady = {
        {kSystemPrepare, 0}, {kPackagePrepare, 0}, {kTool, 0}, {kGuest, 0}};
    const std::vector<std::string> incompatible = {kPreparing, kIncompatible};
    const std::vector<std::string> compatible = {kPreparing, kCompatible, kShutdown};
    // Takes its first argument by value, so each row gets its own copy with the extra lines.
    auto plus = [](std::vector<std::string> v, const std::vector<std::string> &more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };

    return {
        // The compatible path: the guests are stopped, whatever comes of it.
        {"compatible", kNew, Marker::kNone, false, allReady, 0, {kGuest + " -S", kFlagRemove}, compatible},
        {"guest tool fails", kNew, Marker::kNone, false, {{kGuest, 5}, {kTool, 9}}, 0,
         {kGuest + " -S", kFlagRemove}, compatible},
        {"guest tool killed", kNew, Marker::kNone, false, {{kGuest, kKilled}, {kTool, 0}}, 0,
         {kGuest + " -S", kFlagRemove}, plus(compatible, {"Failed to shutdown guests before upgrading"})},
        {"no guest tool, no cluster tool", kNew, Marker::kNone, false, {}, 0, {},
         plus(compatible, {"Failed to exec " + kGuest + ", file not exist"})},

        // The incompatible path: the first prepare program there is.
        {"system's prepare program", kOld, Marker::kNone, false, allReady, 0, {kSystemPrepare, kFlagRemove},
         plus(incompatible, {"CCC upgrade prepare success"})},
        {"package's prepare program", kOld, Marker::kNone, false, {{kPackagePrepare, 0}, {kTool, 0}, {kGuest, 0}},
         0, {kPackagePrepare, kFlagRemove}, plus(incompatible, {"CCC upgrade prepare success"})},
        {"cluster tool prepares", kOld, Marker::kNone, false, {{kTool, 0}, {kGuest, 0}}, 0,
         {kTool + " --qor-upgrade-prepare", kFlagRemove}, plus(incompatible, {"CCC upgrade prepare success"})},
        {"success without the cluster tool", kOld, Marker::kNone, false, {{kPackagePrepare, 0}}, 0,
         {kPackagePrepare}, plus(incompatible, {"CCC upgrade prepare success"})},
        {"prepare refuses with 3", kOld, Marker::kNone, false, {{kSystemPrepare, 3}, {kPackagePrepare, 0}, {kTool, 0}},
         3, {kSystemPrepare}, plus(incompatible, {"CCC upgrade prepare result[3]"})},
        {"cluster tool refuses with 2", kOld, Marker::kNone, false, {{kTool, 2}}, 2,
         {kTool + " --qor-upgrade-prepare"}, plus(incompatible, {"CCC upgrade prepare result[2]"})},
        {"prepare killed", kOld, Marker::kNone, false, {{kSystemPrepare, kKilled}, {kTool, 0}}, 4, {kSystemPrepare},
         plus(incompatible, {"CCC upgrade prepare failed"})},
        {"no prepare program", kOld, Marker::kNone, false, {{kGuest, 0}}, 4, {},
         plus(incompatible, {"Failed to find upgrade prepare binary", "CCC upgrade prepare failed"})},

        // The force marker, believed only as root's own regular file.
        {"forced while compatible", kNew, Marker::kRoot, false, allReady, 0, {kSystemPrepare, kFlagRemove},
         plus(incompatible, {"CCC upgrade prepare success"})},
        {"forced without a version file", nullptr, Marker::kRoot, false, allReady, 0, {kSystemPrepare, kFlagRemove},
         {kPreparing, "Get buildnumber fail[*", kIncompatible, "CCC upgrade prepare success"}},
        {"force marker of another owner", kNew, Marker::kOtherOwner, false, allReady, 0,
         {kGuest + " -S", kFlagRemove}, compatible},
        {"force marker as a link", kNew, Marker::kLink, false, allReady, 0, {kGuest + " -S", kFlagRemove},
         compatible},

        // Nothing runs when the cluster is in an upgrade already or cannot tell.
        {"already upgrading", kOld, Marker::kRoot, true, allReady, 1, {},
         {kPreparing, "Cluster is already under incompatible upgrading..."}},
        {"no version file", nullptr, Marker::kNone, false, allReady, -1, {},
         {kPreparing, "Get buildnumber fail[*", "Failed to check compatible version"}},
    };
}

class ClusterPreparePrograms : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(ClusterPreparePrograms, OrderAndResult)
{
    const PrepareCase &c = GetParam();
    sandbox::Appliance a;
    // Without a build the version file is removed, so the row runs with none at all.
    if (c.build) {
        SetVersion(a, c.build, "");
    } else {
        a.remove(kVersion);
    }
    PlaceForceMarker(a, c.force);
    if (c.upgrading) {
        a.writeFile(kIncompatibleUpgrading, "");
    }
    for (const auto &[path, status] : c.programs) {
        InstallProgram(a, path, status);
    }
    EXPECT_EQ(a.call([&] {
        EXPECT_EQ(CCCHostUpgradePrepare(), c.result);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }),
              0);
    // Compared as a whole, so the order, the arguments and the lack of extra calls all count.
    EXPECT_EQ(Calls(a), c.calls);
    ExpectMessages(Messages(a), c.messages, c.name);
}

// One test per row, each named through testcase::ByRowName.
INSTANTIATE_TEST_SUITE_P(Table, ClusterPreparePrograms, ::testing::ValuesIn(PrepareCases()), testcase::ByRowName());

TEST(ClusterPrepare, AProgramThatCannotBeExecutedGivesItsExitStatus)
{
    // The file is there, so it is chosen; the child that cannot execute it
    // reports 255, which the run reads as a failed preparation.
    sandbox::Appliance a;
    SetVersion(a, "100", "");
    // Mode 0644 leaves the script without execute permission.
    a.writeFile(kSystemPrepare, "#!/bin/sh\nexit 0\n", 0644);
    InstallProgram(a, kTool, 0);
    EXPECT_EQ(a.call([] { return CCCHostUpgradePrepare() == 255 ? 0 : 1; }), 0);
    // No call is recorded, since the program never started.
    EXPECT_EQ(Calls(a), std::vector<std::string>{});
    ExpectMessages(Messages(a), {kPreparing, kIncompatible, "CCC upgrade prepare result[255]"}, "not executable");
}

struct RollbackCase {
    const char *name;
    bool installed;
    int status;
    int result;
    std::string message;
};

class ClusterPrepareRollback : public ::testing::TestWithParam<RollbackCase> {};

// Any exit status gives result 0 and is logged; only a killed tool or a missing one gives -1.
TEST_P(ClusterPrepareRollback, RunsTheClusterTool)
{
    const RollbackCase &c = GetParam();
    sandbox::Appliance a;
    if (c.installed) {
        InstallProgram(a, kTool, c.status);
    }
    EXPECT_EQ(a.call([&] {
        EXPECT_EQ(CCCUpgradePrepareRollback(), c.result);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }),
              0);
    std::vector<std::string> calls;
    if (c.installed) {
        calls.push_back(kTool + " --qor-upgrade-prepare-rollback");
    }
    EXPECT_EQ(Calls(a), calls);
    // Every rollback logs exactly one line.
    EXPECT_EQ(Messages(a), std::vector<std::string>{c.message});
}

// The tool's status 1 still gives 0, unlike the killed and missing rows.
INSTANTIATE_TEST_SUITE_P(
    Table, ClusterPrepareRollback,
    ::testing::Values(RollbackCase{"done", true, 0, 0, "CCC upgrade prepare rollback result[0]"},
                      RollbackCase{"tool refuses", true, 1, 0, "CCC upgrade prepare rollback result[1]"},
                      RollbackCase{"tool killed", true, kKilled, -1, "CCC upgrade prepare rollback failed"},
                      RollbackCase{"no tool", false, 0, -1, "Failed to exec " + kTool + ", file not exist"}),
    testcase::ByRowName());

}  // namespace
