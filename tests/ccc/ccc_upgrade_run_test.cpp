// The product `updater` in a group update (-g, which skips the analysis) on
// an appliance whose cluster programs are the fixture's: the cluster step
// decides whether the run goes on, and with which exit status it stops.
// What comes after the cluster step is other code's: a run that goes on is
// seen reaching the next step, the patch's manufacturing tool.
#include <syslog.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/case_rows.h"
#include "tests/ccc/fixtures/cluster_fixture.h"
#include "tests/sandbox/appliance.h"
#include "tests/support/log_match.h"

namespace {

using namespace cccfixture;
using logmatch::HasMessage;

const std::string kPatch = "/volume1/patch";
const std::string kProgram = kPatch + "/updater";
const std::string kManutil = kPatch + "/updater_manutil";
const std::string kManutilCall = kManutil + " " + kPatch + " /volume1";
const std::string kFlagRemove = kTool + " --bootup-init-flag-remove";

sandbox::Options Options()
{
    sandbox::Options o;
    o.standIns = false;
    o.volumeBytes = 16ull << 20;
    return o;
}

// The progress record without the blanks that pad it.
std::string Progress(sandbox::Appliance &a)
{
    if (!a.exists("/tmp/update.progress")) {
        return "(none)";
    }
    std::string text = a.readFile("/tmp/update.progress");
    return text.substr(0, text.find(' '));
}

const char *const kOld = "14000";  // below the cluster's default floor
const char *const kNew = "14888";

struct ClusterCase {
    const char *name;
    const char *runccc;
    const char *build;
    bool force, upgrading;
    std::map<std::string, int> programs;
    int exitStatus;  // 0: the run goes on past the cluster step
    std::vector<std::string> clusterCalls;
};

using testcase::PrintTo;

class GroupUpdate : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(GroupUpdate, ClusterStepDecidesWhetherTheRunGoesOn)
{
    const ClusterCase &c = GetParam();
    sandbox::Appliance a(Options());
    a.copyIn(OVRI_UPDATER_BIN, kProgram, 0755);
    // The flash step is not the cluster's: the run skips it.
    a.writeFile(kPatch + "/noflashupdate", "");
    InstallProgram(a, kManutil, 0);
    a.writeFile(kInfoConf, std::string("runccc=\"") + c.runccc + "\"\n");
    SetVersion(a, c.build, "");
    if (c.force) {
        a.writeFile(kForce, "");
    }
    if (c.upgrading) {
        a.writeFile(kIncompatibleUpgrading, "");
    }
    for (const auto &[path, status] : c.programs) {
        InstallProgram(a, path, status);
    }

    sandbox::RunResult r = a.run({kProgram, "-g"});
    std::vector<std::string> calls = c.clusterCalls;
    if (c.exitStatus == 0) {
        // Past the cluster step; whatever later steps make of the run is
        // theirs to say.
        calls.push_back(kManutilCall);
        EXPECT_TRUE(r.exitCode < 56 || r.exitCode > 58) << r.exitCode;
        EXPECT_FALSE(Progress(a).rfind("A:-5", 0) == 0) << Progress(a);
        for (int status : {56, 57, 58}) {
            EXPECT_FALSE(HasMessage(a, "fail to analyze ccc, error = " + std::to_string(status)));
        }
    } else {
        EXPECT_EQ(r.exitCode, c.exitStatus) << r.err;
        EXPECT_EQ(Progress(a), "A:-" + std::to_string(c.exitStatus) + ":");
        EXPECT_TRUE(HasMessage(a, "fail to analyze ccc, error = " + std::to_string(c.exitStatus)));
    }
    EXPECT_EQ(Calls(a), calls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GroupUpdate,
    ::testing::Values(
        ClusterCase{"prepared", "yes", kOld, false, false, {{kSystemPrepare, 0}, {kTool, 0}}, 0,
                    {kSystemPrepare, kFlagRemove}},
        ClusterCase{"prepare refuses with 2", "yes", kOld, false, false, {{kSystemPrepare, 2}, {kTool, 0}}, 56,
                    {kSystemPrepare}},
        ClusterCase{"prepare refuses with 3", "yes", kOld, false, false, {{kSystemPrepare, 3}, {kTool, 0}}, 58,
                    {kSystemPrepare}},
        ClusterCase{"prepare fails with 7", "yes", kOld, false, false, {{kSystemPrepare, 7}, {kTool, 0}}, 57,
                    {kSystemPrepare}},
        ClusterCase{"prepare fails with 4", "yes", kOld, false, false, {{kPackagePrepare, 4}}, 57, {kPackagePrepare}},
        ClusterCase{"prepare killed", "yes", kOld, false, false, {{kSystemPrepare, kKilled}}, 57, {kSystemPrepare}},
        ClusterCase{"prepare exits with 1", "yes", kOld, false, false, {{kSystemPrepare, 1}, {kTool, 0}}, 0,
                    {kSystemPrepare}},
        ClusterCase{"no prepare program", "yes", kOld, false, false, {{kGuest, 0}}, 57, {}},
        ClusterCase{"cluster tool prepares", "yes", kOld, false, false, {{kTool, 0}}, 0,
                    {kTool + " --qor-upgrade-prepare", kFlagRemove}},
        ClusterCase{"forced while compatible", "yes", kNew, true, false, {{kSystemPrepare, 3}, {kGuest, 0}}, 58,
                    {kSystemPrepare}},
        ClusterCase{"compatible", "YES", kNew, false, false, {{kSystemPrepare, 2}, {kGuest, 0}, {kTool, 0}}, 0,
                    {kGuest + " -S", kFlagRemove}},
        ClusterCase{"already in an incompatible upgrade", "yes", kOld, false, true,
                    {{kSystemPrepare, 2}, {kTool, 0}}, 0, {}},
        ClusterCase{"no cluster here", "no", kOld, false, false, {{kSystemPrepare, 2}, {kTool, 0}}, 0, {}}),
    testcase::ByRowName());

}  // namespace
