// The high-availability state in the appliance sandbox: the markers in
// "/tmp" and the settings files, and markers others could have planted.
#include <sys/stat.h>

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/sandbox/appliance.h"
#include "tests/support/case_rows.h"
#include "tests/support/log_match.h"
#include "tests/system/hw_test_support.h"

namespace {

constexpr const char *kRunning = "/tmp/.ha.running";
constexpr const char *kNotRunning = "/tmp/.ha.not.running";
constexpr const char *kActive = "/tmp/ha_role_active";

// The answers of one process: running, active.
std::pair<int, int> Ask(sandbox::Appliance &a)
{
    int running = -1;
    int active = -1;
    // Packs both answers into one exit status as running times two plus active, so running 1 and
    // active 0 come back as 2; any status above 3 leaves both halves at -1, which no expected pair
    // in this file matches.
    const int status = a.call([] { return OVRIHAIsRunning() * 2 + OVRIHAIsActive(); });
    if (status <= 3) {
        running = status / 2;
        active = status % 2;
    }
    return {running, active};
}

// The default file decides whether the appliance supports the feature at all, the local file
// whether it should run; each call overwrites both.
void Settings(sandbox::Appliance &a, const char *supportHa, const char *runHa)
{
    a.writeFile("/etc.defaults/ovriinfo.conf", std::string("support_ha=\"") + supportHa + "\"\n");
    a.writeFile("/etc/ovriinfo.conf", std::string("runha=\"") + runHa + "\"\n");
}

TEST(HaState, SettingsDecideAndOnlyTheNegativeAnswerIsRemembered)
{
    sandbox::Appliance a;
    // The upper-case "YES" still counts as yes: the answer is running, and inactive only because
    // the active marker is absent.
    Settings(a, "yes", "YES");
    EXPECT_EQ(Ask(a), std::make_pair(1, 0));
    // A positive answer from the settings leaves no marker behind, so the next call reads the
    // settings again.
    EXPECT_FALSE(a.exists(kNotRunning));
    EXPECT_FALSE(a.exists(kRunning));
    a.writeFile(kActive, "");
    EXPECT_EQ(Ask(a), std::make_pair(1, 1));

    // Here the negative answer is written down, and lstat checks that what was made is an empty
    // regular file owned by root, not a link.
    Settings(a, "yes", "no");
    EXPECT_EQ(Ask(a), std::make_pair(0, 0));
    struct stat st;
    ASSERT_EQ(lstat(a.hostPath(kNotRunning).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_size, 0);

    // From now on the marker answers, whatever the settings say, until the
    // service's own marker appears.
    Settings(a, "yes", "yes");
    EXPECT_EQ(Ask(a), std::make_pair(0, 0));
    // Active is 1 again because the active marker written earlier is still there.
    a.writeFile(kRunning, "");
    EXPECT_EQ(Ask(a), std::make_pair(1, 1));
}

struct MarkerCase {
    const char *name;
    void (*plant)(sandbox::Appliance &);
    const char *supportHa;
    // The pair Ask must return once the marker is planted.
    std::pair<int, int> answer;
};

using testcase::PrintTo;

class HaStateMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(HaStateMarker, MarkersThatAreNotRootsOwnFilesAreNotBelieved)
{
    const MarkerCase &c = GetParam();
    sandbox::Appliance a;
    Settings(a, c.supportHa, "yes");
    // Expected answers that say running, outside the active-marker cases, also need a proper
    // active marker, as in {1, 1} for the negative marker of a user.
    if (c.answer.first == 1 && std::string(c.name).find("active") == std::string::npos) {
        a.writeFile(kActive, "");
    }
    c.plant(a);
    EXPECT_EQ(Ask(a), c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HaStateMarker,
    ::testing::Values(
        MarkerCase{"running marker of a user",
                   [](sandbox::Appliance &a) { a.writeFile(kRunning, "", 0644, 1000, 1000); }, "no", {0, 0}},
        MarkerCase{"running marker as a link",
                   [](sandbox::Appliance &a) {
                       // The target is written normally, yet a link in the marker's place is still
                       // refused.
                       a.writeFile("/tmp/target", "");
                       a.symlink("/tmp/target", kRunning);
                   },
                   "no", {0, 0}},
        MarkerCase{"running marker as a folder", [](sandbox::Appliance &a) { a.makeDir(kRunning); }, "no", {0, 0}},
        MarkerCase{"negative marker of a user",
                   [](sandbox::Appliance &a) { a.writeFile(kNotRunning, "", 0644, 1000, 1000); }, "yes", {1, 1}},
        MarkerCase{"active marker of a user",
                   [](sandbox::Appliance &a) { a.writeFile(kActive, "", 0644, 1000, 1000); }, "yes", {1, 0}},
        MarkerCase{"active marker as a link",
                   [](sandbox::Appliance &a) {
                       a.writeFile("/tmp/target", "");
                       a.symlink("/tmp/target", kActive);
                   },
                   "yes", {1, 0}}),
    testcase::ByRowName());

// The negative marker cannot be made where something else stands; the
// toucher says so, and the answer stands.
constexpr const char *kNotRunningRefused =
    "file_touch:# file exist: /tmp/.ha.not.running, errno=File exists";

TEST(HaState, NegativeMarkerIsNotWrittenThroughAPlantedLink)
{
    sandbox::Appliance a;
    a.symlink("/etc/victim", kNotRunning);
    EXPECT_EQ(Ask(a), std::make_pair(0, 0));
    // The link is not written through: its target is never created.
    EXPECT_FALSE(a.exists("/etc/victim"));
    EXPECT_TRUE(logmatch::LoggedLine(a, kNotRunningRefused));
    // The link stays what it was, and is not believed either.
    Settings(a, "yes", "yes");
    // Settings now say yes, and running is 1 because the link is not taken for the negative
    // marker; active is 0 for want of an active marker.
    EXPECT_EQ(Ask(a), std::make_pair(1, 0));
}

TEST(HaState, NegativeMarkerIsNotMadeOverAFolder)
{
    sandbox::Appliance a;
    a.makeDir(kNotRunning);
    EXPECT_EQ(Ask(a), std::make_pair(0, 0));
    EXPECT_TRUE(logmatch::LoggedLine(a, kNotRunningRefused));
    struct stat st;
    ASSERT_EQ(lstat(a.hostPath(kNotRunning).c_str(), &st), 0);
    // The folder is left as it was, not replaced by a file.
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
