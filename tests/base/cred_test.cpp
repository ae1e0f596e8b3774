// Identity changes are process-wide and, once permanent, final: every case
// runs in a forked child of its own and reports through its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/base.h"
#include "tests/sandbox/appliance.h"
#include "tests/sandbox/bare.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace {

// Real users of every Linux password database; 54321 has no entry.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kDaemon = 1;
// Owner given to a test file, so that a switch by executable finds no password entry for it.
constexpr uid_t kNoSuchUid = 54321;

using testsupport::ExpectInChild;

// Full identity of the process, compared member by member through the defaulted ==, so one
// EXPECT_EQ covers every id and the groups.
struct Ids {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    std::vector<gid_t> groups;  // sorted, without duplicates

    bool operator==(const Ids &) const = default;
};

// googletest finds this overload beside Ids and uses it to print both sides when a comparison
// fails.
void PrintTo(const Ids &ids, std::ostream *os)
{
    *os << "uid " << ids.ruid << "/" << ids.euid << "/" << ids.suid << " gid " << ids.rgid << "/" << ids.egid
        << "/" << ids.sgid << " groups";
    for (gid_t g : ids.groups) {
        *os << " " << g;
    }
}

// getgroups and getgrouplist promise no order and can list a group twice; for example, {100, 0,
// 100} becomes {0, 100}.
std::vector<gid_t> Normalized(std::vector<gid_t> groups)
{
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

Ids CurrentIds()
{
    Ids ids{};
    getresuid(&ids.ruid, &ids.euid, &ids.suid);
    getresgid(&ids.rgid, &ids.egid, &ids.sgid);
    // A size of 0 only asks for the count, which then sizes the vector for the second call.
    int n = getgroups(0, nullptr);
    ids.groups.resize(static_cast<size_t>(n));
    getgroups(n, ids.groups.data());
    ids.groups = Normalized(ids.groups);
    return ids;
}

// The supplementary groups initgroups gives the user, from the same database.
std::vector<gid_t> GroupsOf(const char *szUser, gid_t gid)
{
    // n goes in as the capacity and comes back as the number of groups found, and the vector is
    // cut to that number.
    int n = 256;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    getgrouplist(szUser, gid, groups.data(), &n);
    groups.resize(static_cast<size_t>(n));
    return Normalized(groups);
}

// Root stays the real and saved id and only the effective ids change, which is what leaves a way
// back to root.
Ids Temporary(uid_t uid, gid_t gid, const char *szUser)
{
    return Ids{0, uid, 0, 0, gid, 0, GroupsOf(szUser, gid)};
}

// All three ids of each kind move to the user, leaving nothing to regain root with.
Ids Permanent(uid_t uid, gid_t gid, const char *szUser)
{
    return Ids{uid, uid, uid, gid, gid, gid, GroupsOf(szUser, gid)};
}

// Whether any form of root can be taken back.
bool CanRegainRoot()
{
    // With real and saved ids left as they are (-1), this succeeds only while some id is still 0,
    // and when it succeeds it makes root effective again.
    return setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0;
}

class CredTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without root nothing here can be shown: that is a failure of the
        // run, never a pass.
        ASSERT_EQ(geteuid(), 0u) << "identity changes need root";
    }

    // An executable file with the given owner.
    std::string Program(const std::string &name, uid_t uid, gid_t gid)
    {
        std::string path = dir_ / name;
        // O_EXCL makes each name usable once per test; the file stays empty, because only its
        // owner and group matter.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        EXPECT_GE(fd, 0);
        close(fd);
        EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
        return path;
    }

    testsupport::TempDir dir_{"ovri-cred"};
};

TEST_F(CredTest, TemporarySwitchByNameAndBackToRoot)
{
    ExpectInChild([] {
        EXPECT_TRUE(CredSwitchByName("nobody", true));
        EXPECT_EQ(CurrentIds(), Temporary(kNobody, kNogroup, "nobody"));
        // A reset starts from root again, and false ends on a permanent identity, here all-zero
        // root.
        EXPECT_TRUE(ResetCredentialsByName(std::string("root"), false));
        EXPECT_EQ(CurrentIds(), Permanent(0, 0, "root"));
    });
}

TEST_F(CredTest, PermanentSwitchByNameIsFinal)
{
    ExpectInChild([] {
        EXPECT_TRUE(CredSwitchByName(std::string("nobody"), false));
        Ids after = CurrentIds();
        EXPECT_EQ(after, Permanent(kNobody, kNogroup, "nobody"));
        EXPECT_FALSE(ResetCredentialsByName("root", true));
        // Copied out because getpwuid answers in static storage that the calls under test can
        // overwrite.
        struct passwd root = *getpwuid(0);
        EXPECT_FALSE(ResetCredentials(true, root));
        EXPECT_FALSE(CanRegainRoot());
        EXPECT_EQ(CurrentIds(), after);
    });
}

// The Reset family works from a temporary switch and starts from root again
// each time, so one user can follow another.
TEST_F(CredTest, ResetMovesFromOneTemporaryUserToAnother)
{
    ExpectInChild([] {
        struct passwd daemon = *getpwuid(kDaemon);
        // The name is copied into a string and pw_name pointed at it, since later lookups may
        // reuse getpwuid's static buffer.
        std::string name = daemon.pw_name;
        daemon.pw_name = name.data();
        EXPECT_TRUE(CredSwitchByName("nobody", true));
        // No longer root in effect: a plain switch cannot set groups.
        EXPECT_FALSE(CredSwitch(true, daemon));
        // Where CredSwitch was refused, the reset succeeds, and with true the process ends as
        // daemon in effect, still able to regain root.
        EXPECT_TRUE(ResetCredentials(true, daemon));
        EXPECT_EQ(CurrentIds(), Temporary(kDaemon, daemon.pw_gid, name.c_str()));
        EXPECT_TRUE(CanRegainRoot());
    });
}

TEST_F(CredTest, SwitchToOwnIdentityChangesNothing)
{
    ExpectInChild([] {
        // From root, temporary and permanent ids coincide: Temporary(0, 0, "root") equals
        // Permanent(0, 0, "root").
        EXPECT_TRUE(CredSwitchByName("root", true));
        EXPECT_EQ(CurrentIds(), Permanent(0, 0, "root"));
    });
}

TEST_F(CredTest, RefusedLookupsLeaveIdentityAlone)
{
    // Neither the owner nor the group has a database entry, so the owner lookup is what refuses.
    std::string orphan = Program("orphan", kNoSuchUid, kNoSuchUid);
    struct Case {
        const char *what;
        std::function<bool()> fn;
    };
    // Null pointers are cast so that the const char * overloads are the ones called.
    const std::vector<Case> cases = {
        {"unknown user", [] { return CredSwitchByName("ovri-no-such-user", true); }},
        {"null name", [] { return CredSwitchByName(static_cast<const char *>(nullptr), false); }},
        {"null name after reset",
         [] { return ResetCredentialsByName(static_cast<const char *>(nullptr), false); }},
        {"owner without entry", [&] { return CredSwitchByExecutable(orphan, true); }},
        {"null path", [] { return CredSwitchByExecutable(static_cast<const char *>(nullptr), true); }},
        {"missing file", [&] { return ResetCredentialsByExecutable(dir_ / "missing", true); }},
    };
    for (const Case &c : cases) {
        ExpectInChild(
            [&] {
                // The snapshot is taken inside the child, so a refusal must leave every id and
                // group exactly as it found them.
                Ids before = CurrentIds();
                EXPECT_FALSE(c.fn());
                EXPECT_EQ(CurrentIds(), before);
            },
            c.what);
    }
}

// Group 1 of the file, not of its owner, makes a switch temporary.
TEST_F(CredTest, SwitchToFileOwner)
{
    std::string daemonGroup = Program("daemon-group", kNobody, 1);
    std::string ownGroup = Program("own-group", kNobody, kNogroup);
    std::string link = dir_ / "link";
    ASSERT_EQ(symlink(ownGroup.c_str(), link.c_str()), 0);
    // lchown changes the link itself, so the link belongs to daemon with group 1 while its target
    // belongs to nobody with nogroup.
    ASSERT_EQ(lchown(link.c_str(), kDaemon, 1), 0);
    const struct passwd *daemon = getpwuid(kDaemon);
    ASSERT_NE(daemon, nullptr);
    const std::string daemonName = daemon->pw_name;
    // The name and gid are copied before later lookups can overwrite the static entry.
    const gid_t daemonGid = daemon->pw_gid;

    struct Case {
        const char *what;
        std::function<bool()> fn;
        Ids expected;
    };
    // The flag chooses whose ownership counts: true follows the link to the nobody/nogroup target,
    // and the switch is permanent; false takes the link's own daemon/1 ownership, and the switch
    // is temporary. "other group" shows that false alone does not make a switch temporary.
    const std::vector<Case> cases = {
        {"group 1", [&] { return CredSwitchByExecutable(daemonGroup, true); },
         Temporary(kNobody, kNogroup, "nobody")},
        {"other group", [&] { return CredSwitchByExecutable(ownGroup.c_str(), false); },
         Permanent(kNobody, kNogroup, "nobody")},
        {"link followed", [&] { return CredSwitchByExecutable(link, true); },
         Permanent(kNobody, kNogroup, "nobody")},
        {"link itself", [&] { return CredSwitchByExecutable(link, false); },
         Temporary(kDaemon, daemonGid, daemonName.c_str())},
        {"reset, group 1", [&] { return ResetCredentialsByExecutable(daemonGroup.c_str(), true); },
         Temporary(kNobody, kNogroup, "nobody")},
    };
    for (const Case &c : cases) {
        ExpectInChild(
            [&] {
                EXPECT_TRUE(c.fn());
                EXPECT_EQ(CurrentIds(), c.expected);
                // Root can be taken back exactly when the real uid stayed 0, as after a temporary
                // switch.
                EXPECT_EQ(CanRegainRoot(), c.expected.ruid == 0);
            },
            c.what);
    }
}

// Every refusal says why, once, at the authorization facility, where the
// appliance's log keeps security events.
TEST(CredMessages, RefusalsAreLoggedAtTheAuthFacility)
{
    ASSERT_EQ(geteuid(), 0u) << "identity changes need root";
    sandbox::Appliance a(sandbox::Bare());
    // Owned by the same unlisted id as in the fixture tests, so the getpwuid lookup fails with its
    // own message.
    a.writeFile("/tmp/orphan", "", 0755, kNoSuchUid, kNoSuchUid);
    // An appliance's root is open to every user, so that a switched process
    // still reaches "/dev/log".
    ASSERT_EQ(a.call([] { return chmod("/", 0755); }), 0);
    // Read from the test process's database; the expected initgroups message carries this name.
    const std::string daemonName = getpwuid(kDaemon)->pw_name;

    struct Case {
        std::function<bool()> fn;  // true when something succeeded that must not
        std::vector<std::string> texts;
    };
    // Each case's texts are all the lines it logs, in order, so a message that is logged twice or
    // left out fails the case.
    const std::vector<Case> cases = {
        {[] { return CredSwitchByName("ovri-no-such-user", true); },
         {"ERROR: getpwnam(ovri-no-such-user) [Name not found]"}},
        {[] { return CredSwitchByName(static_cast<const char *>(nullptr), true); },
         {"ERROR: name shall NOT be NULL"}},
        {[] { return CredSwitchByExecutable(static_cast<const char *>(nullptr), true); },
         {"ERROR: path shall NOT be NULL"}},
        {[] { return CredSwitchByExecutable("/tmp/missing", false); },
         {"ERROR: stat(/tmp/missing) [No such file or directory]"}},
        {[] { return CredSwitchByExecutable("/tmp/orphan", true); },
         {"ERROR: getpwuid(54321) [UID not found]"}},
        {[] { return !CredSwitchByName("nobody", true) || CredSwitchByName(std::string("daemon"), true); },
         {"ERROR: initgroups(" + daemonName + ", 1) [Operation not permitted]"}},
        {[] {
             // Copied before further lookups can overwrite the static entry.
             struct passwd root = *getpwnam("root");
             // A permanent switch, after which each of the three resets refuses and logs its own
             // name.
             bool switched = CredSwitchByName("nobody", false);
             bool r1 = ResetCredentials(true, root);
             bool r2 = ResetCredentialsByName("root", true);
             bool r3 = ResetCredentialsByExecutable("/tmp/orphan", true);
             return !switched || r1 || r2 || r3;
         },
         {"ERROR: You shall not pass by ResetCredentials!",
          "ERROR: You shall not pass by ResetCredentialsByName!",
          "ERROR: You shall not pass by ResetCredentialsByExecutable!"}},
    };
    for (const Case &c : cases) {
        // The log is shared across cases, so only the lines added after this count belong to this
        // case.
        size_t before = a.syslog().size();
        EXPECT_EQ(a.call([&] { return c.fn() ? 1 : 0; }), 0);
        std::vector<std::string> texts;
        std::vector<sandbox::SyslogLine> lines = a.syslog();
        for (size_t i = before; i < lines.size(); ++i) {
            // Every new line must be at the auth facility and error severity, whatever its text.
            EXPECT_EQ(lines[i].facility, LOG_AUTH) << lines[i].text;
            EXPECT_EQ(lines[i].severity, LOG_ERR) << lines[i].text;
            texts.push_back(lines[i].text);
        }
        EXPECT_EQ(texts, c.texts);
    }
}

}  // namespace
