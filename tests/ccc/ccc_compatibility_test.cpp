// Whether the cluster runs here, whether it is already in an incompatible
// upgrade, and whether the running build is compatible with it: each answer
// read from the appliance's own files at their fixed paths.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ccc/ccc.h"
#include "ccc/internal/ccc_util.h"
#include "tests/ccc/fixtures/cluster_fixture.h"
#include "tests/sandbox/appliance.h"

namespace {

using namespace cccfixture;

// One appliance serves a table: each case starts from none of the cluster's
// files and the version file the case gives.
void ClearCluster(sandbox::Appliance &a)
{
    // Each test shares one appliance across its rows, so every file that an earlier row may have
    // left is removed, and only when it exists.
    for (const std::string &path : {kInfoConf, kIncompatibleUpgrading, kForce, kOverride, kVersion}) {
        if (a.exists(path)) {
            a.remove(path);
        }
    }
}

// Puts all logged lines in a failure report, one per line.
std::string Joined(const std::vector<std::string> &texts)
{
    std::string all;
    for (const std::string &t : texts) {
        all += t + "\n";
    }
    return all;
}

// Runs get in the appliance with both outputs preset to -7, checks its
// result and outputs, and gives back the messages it logged.
std::vector<std::string> ExpectPair(sandbox::Appliance &a, int (*get)(int *, int *), int rc, int first, int second,
                                    const std::string &name)
{
    // Messages accumulate over the appliance's life, so the count taken now lets only this call's
    // lines be returned.
    size_t before = Messages(a).size();
    EXPECT_EQ(a.call([&] {
        // The -7 presets show whether a failing call left the outputs untouched.
        int out1 = -7, out2 = -7;
        EXPECT_EQ(get(&out1, &out2), rc);
        EXPECT_EQ(out1, first);
        EXPECT_EQ(out2, second);
        // The lambda's result carries any failed expectation out of the call, so the outer check
        // reports it under the row's name.
        return ::testing::Test::HasFailure() ? 1 : 0;
    }),
              0)
        << name;
    std::vector<std::string> messages = Messages(a);
    // Drops the lines logged before this call, leaving only the new ones.
    messages.erase(messages.begin(), messages.begin() + static_cast<long>(before));
    return messages;
}

TEST(ClusterRunning, RuncccKeyDecides)
{
    // running is 1 only when the runccc key says yes, in any case and with or without quotes.
    struct Case {
        const char *name;
        const char *conf;  // nullptr: no file
        mode_t mode;
        int running;
    } cases[] = {
        {"yes", "runccc=\"yes\"\n", 0644, 1},
        {"upper case", "runccc=YES\n", 0644, 1},
        {"root only", "runccc=yes\n", 0600, 1},
        {"no", "runccc=\"no\"\n", 0644, 0},
        {"empty", "runccc=\"\"\n", 0644, 0},
        {"other key", "ccc_version=\"3\"\nrunccc_x=yes\n", 0644, 0},
        {"yes and more", "runccc=yess\n", 0644, 0},
        {"no file", nullptr, 0644, 0},
    };
    sandbox::Appliance a;
    for (const Case &c : cases) {
        ClearCluster(a);
        if (c.conf) {
            a.writeFile(kInfoConf, c.conf, c.mode);
        }
        EXPECT_EQ(a.call([&] { return CCCIsRunning(); }), c.running) << c.name;
    }
    // A directory in the file's place reads as not running.
    a.makeDir(kInfoConf);
    EXPECT_EQ(a.call([&] { return CCCIsRunning(); }), 0) << "a folder in its place";
}

TEST(ClusterRunning, IncompatibleUpgradeMarkerIsARegularFile)
{
    sandbox::Appliance a;
    EXPECT_EQ(a.call([] { return CCCIsIncompatibleUpgrading(); }), 0);
    // An empty regular file is enough; its contents do not matter.
    a.writeFile(kIncompatibleUpgrading, "");
    EXPECT_EQ(a.call([] { return CCCIsIncompatibleUpgrading(); }), 1);
    a.remove(kIncompatibleUpgrading);
    // A directory of the marker's name does not count as the marker.
    a.makeDir(kIncompatibleUpgrading);
    EXPECT_EQ(a.call([] { return CCCIsIncompatibleUpgrading(); }), 0);
}

TEST(ClusterCompatibility, SystemBuildFromTheVersionFile)
{
    struct Case {
        const char *name;
        const char *build;     // nullptr: no version file; "": key left out
        const char *smallfix;  // "": key left out
        // wantBuild and wantSmallfix stay -7 where the call fails without touching its outputs.
        int rc, wantBuild, wantSmallfix;
        const char *message;  // the beginning of the one message, or ""
    } cases[] = {
        {"both", "14888", "3", 0, 14888, 3, ""},
        {"no small fix", "20001", "", 0, 20001, 0, ""},
        {"no build", "", "2", 0, 0, 2, ""},
        {"digits then text", "15000abc", "1x", 0, 15000, 1, ""},
        {"beyond an int", "99999999999999", "0", 0, 2147483647, 0, ""},
        {"no file", nullptr, "", -1, -7, -7, "Get buildnumber fail[0x0900 "},
        {"build does not fit", "1234567890123456789012345678901234567890123456789012345678901234", "1", -1, -7, -7,
         "Get buildnumber fail[0x0100 "},
        {"small fix does not fit", "14900", "1234567890123456", 0, 14900, 0, "Get smallfixnumber fail[0x0100 "},
    };
    sandbox::Appliance a;
    for (const Case &c : cases) {
        ClearCluster(a);
        if (c.build) {
            SetVersion(a, c.build, c.smallfix);
        }
        std::vector<std::string> messages =
            ExpectPair(a, CCCSystemBuildGet, c.rc, c.wantBuild, c.wantSmallfix, c.name);
        // An empty wanted text means the call must log nothing.
        if (c.message[0] == '\0') {
            EXPECT_TRUE(messages.empty()) << c.name << "\n" << Joined(messages);
        } else {
            // The record names the reader that failed: "[0x%04X <file>:<line>]".
            ASSERT_EQ(messages.size(), 1u) << c.name << "\n" << Joined(messages);
            // rfind at position 0 tests only whether the line begins with the wanted text and the
            // reader's name.
            EXPECT_EQ(messages[0].rfind(std::string(c.message) + "file_get_key_value:", 0), 0u) << messages[0];
            EXPECT_EQ(messages[0].back(), ']') << messages[0];
        }
    }
}

TEST(ClusterCompatibility, FloorFromTheOverrideFileOnlyWhenWhole)
{
    // Without a usable override the floor is the default 14888:0, and nothing is logged.
    struct Case {
        const char *name;
        const char *override;  // nullptr: no file
        uid_t owner;
        // fLink needs override set; the link's target is root's own, so only the link itself can
        // be why it is refused.
        bool fLink;  // the override path is a link to a root-owned file with the text
        int vernum, critnum;
        bool fLogged;
    } cases[] = {
        {"no file", nullptr, 0, false, 14888, 0, false},
        {"both keys", "vernum_compatible=15000\ncritnum_compatible=2\n", 0, false, 15000, 2, true},
        {"quoted", "critnum_compatible=\"0\"\nvernum_compatible=\"9000\"\n", 0, false, 9000, 0, true},
        {"no critnum", "vernum_compatible=15000\n", 0, false, 14888, 0, false},
        {"empty vernum", "vernum_compatible=\ncritnum_compatible=2\n", 0, false, 14888, 0, false},
        {"critnum does not fit", "vernum_compatible=15000\ncritnum_compatible=1234567890123456\n", 0, false, 14888,
         0, false},
        {"another owner's file", "vernum_compatible=15000\ncritnum_compatible=2\n", 1000, false, 14888, 0, false},
        {"a planted link", "vernum_compatible=15000\ncritnum_compatible=2\n", 0, true, 14888, 0, false},
    };
    sandbox::Appliance a;
    for (const Case &c : cases) {
        ClearCluster(a);
        if (c.override && c.fLink) {
            a.writeFile("/etc/ccc-floor", c.override);
            a.symlink("/etc/ccc-floor", kOverride);
        } else if (c.override) {
            a.writeFile(kOverride, c.override, 0644, c.owner, c.owner);
        }
        std::vector<std::string> messages = ExpectPair(a, CCCCompatibilityRecordGet, 0, c.vernum, c.critnum, c.name);
        std::vector<std::string> want;
        // Only an override that is used is announced, as vernum:critnum.
        if (c.fLogged) {
            want.push_back("use compatibility.record.overwrite.qc " + std::to_string(c.vernum) + ":" +
                           std::to_string(c.critnum));
        }
        EXPECT_EQ(messages, want) << c.name;
    }
}

TEST(ClusterCompatibility, NullArgumentsAreRefused)
{
    sandbox::Appliance a;
    // Each of the four calls is refused before it writes anything, so n keeps -7.
    EXPECT_EQ(a.call([] {
        int n = -7;
        EXPECT_EQ(CCCSystemBuildGet(nullptr, &n), -1);
        EXPECT_EQ(CCCSystemBuildGet(&n, nullptr), -1);
        EXPECT_EQ(CCCCompatibilityRecordGet(nullptr, &n), -1);
        EXPECT_EQ(CCCCompatibilityRecordGet(&n, nullptr), -1);
        EXPECT_EQ(n, -7);
        return ::testing::Test::HasFailure() ? 1 : 0;
    }),
              0);
    // Each refusal logs one line of its own, four in all.
    EXPECT_EQ(Messages(a), std::vector<std::string>(4, "error parameter"));
}

TEST(ClusterCompatibility, BuildAgainstTheFloor)
{
    struct Case {
        const char *name;
        const char *build;  // nullptr: no version file
        const char *smallfix;
        const char *override;  // nullptr: the default floor
        // 0 is compatible, 2 below the floor, 1 no version file.
        int result;
    } cases[] = {
        {"the default floor itself", "14888", "0", nullptr, 0},
        {"one build below", "14887", "9", nullptr, 2},
        {"above, no small fix", "14889", "", nullptr, 0},
        {"no build number", "", "", nullptr, 2},
        {"equal build, small fix below", "15000", "1", "vernum_compatible=15000\ncritnum_compatible=2\n", 2},
        {"equal build, small fix equal", "15000", "2", "vernum_compatible=15000\ncritnum_compatible=2\n", 0},
        {"equal build, small fix above", "15000", "3", "vernum_compatible=15000\ncritnum_compatible=2\n", 0},
        {"below a raised floor", "19999", "5", "vernum_compatible=20000\ncritnum_compatible=0\n", 2},
        {"signed comparison", "10", "0", "vernum_compatible=-1\ncritnum_compatible=0\n", 0},
        {"no version file", nullptr, "", nullptr, 1},
    };
    sandbox::Appliance a;
    for (const Case &c : cases) {
        ClearCluster(a);
        if (c.build) {
            SetVersion(a, c.build, c.smallfix);
        }
        if (c.override) {
            a.writeFile(kOverride, c.override);
        }
        EXPECT_EQ(a.call([] { return CCCCompatibilityCheck(); }), c.result) << c.name;
    }
}

}  // namespace
