// The root critical section around the reading of the cluster's files: root
// taken as the effective identity where the saved one allows it, the noted
// identity given back afterwards, and every change and refusal logged at the
// authorization facility. Identities are process-wide, so every case runs in
// a forked child of the appliance.
#include <errno.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ccc/ccc.h"
#include "ccc/internal/ccc_util.h"
#include "tests/ccc/fixtures/cluster_fixture.h"
#include "tests/sandbox/appliance.h"

namespace {

using namespace cccfixture;

struct IdSet {
    int r, e, s;
};

// Takes on the ids, group first while root may still set it.
bool BecomeIds(IdSet uid, IdSet gid)
{
    return setresgid(gid.r, gid.e, gid.s) == 0 && setresuid(uid.r, uid.e, uid.s) == 0;
}

struct Effective {
    int uid, gid;
    bool operator==(const Effective &) const = default;
};

void PrintTo(const Effective &e, std::ostream *os)
{
    *os << "euid " << e.uid << " egid " << e.gid;
}

Effective Now()
{
    return {static_cast<int>(geteuid()), static_cast<int>(getegid())};
}

// One logged line of the section: its text and priority.
struct AuthLine {
    std::string text;
    int severity;
    bool operator==(const AuthLine &) const = default;
};

std::ostream &operator<<(std::ostream &os, const AuthLine &l)
{
    return os << "[" << l.severity << "] " << l.text;
}

const std::string kEperm = strerror(EPERM);
const char kBody[] = "-- the body runs --";

AuthLine Warn(const std::string &call)
{
    return {"WARNING: " + call, LOG_INFO};
}

AuthLine Fail(const std::string &call)
{
    return {"ERROR: " + call + " [" + kEperm + "]", LOG_ERR};
}

AuthLine Fail(const char *szHalf)
{
    return {std::string("ERROR: ") + szHalf, LOG_ERR};
}

TEST(RootCriticalSection, TakesRootAndGivesTheNotedIdsBack)
{
    const IdSet root{0, 0, 0};
    const std::string gid0 = "setresgid(-1, 0, -1)", uid0 = "setresuid(-1, 0, -1)";
    struct Case {
        const char *name;
        IdSet uid, gid;
        std::function<void()> body;  // what the body does besides looking
        Effective inBody, after;
        std::vector<AuthLine> enter, leave;
    } cases[] = {
        {"root", root, root, nullptr, {0, 0}, {0, 0}, {}, {}},
        {"root given up as effective ids", {0, 100, 0}, {0, 100, 0}, nullptr, {0, 0}, {100, 100},
         {Warn(gid0), Warn(uid0)}, {Warn(uid0)}},
        {"only the user given up", {0, 100, 0}, root, nullptr, {0, 0}, {100, 0}, {Warn(uid0)}, {Warn(uid0)}},
        {"the group cannot be taken", {0, 100, 0}, {100, 100, 100}, nullptr, {100, 100}, {100, 100},
         {Fail(gid0), Fail("ENTERCriticalSection")}, {}},
        {"the user cannot be taken", {100, 100, 100}, root, nullptr, {100, 0}, {100, 0},
         {Fail(uid0), Fail("ENTERCriticalSection")}, {}},
        {"the body leaves another group", root, root, [] { setresgid(-1, 100, -1); }, {0, 0}, {0, 0}, {},
         {Warn(gid0)}},
        {"the body gives root up for good", {300, 100, 0}, {0, 100, 0}, [] { setresuid(300, 200, 300); },
         {0, 0}, {200, 0}, {Warn(gid0), Warn(uid0)}, {Fail(uid0), Fail("LEAVECriticalSection")}},
    };

    sandbox::Appliance a;
    std::set<std::string> enterPlaces, leavePlaces;
    for (const Case &c : cases) {
        size_t before = a.syslog().size();
        EXPECT_EQ(a.call([&] {
            if (!BecomeIds(c.uid, c.gid)) {
                ADD_FAILURE() << "cannot set up the ids";
                return 1;
            }
            Effective inBody{};
            {
                ovri::ccc::RootCriticalSection section;
                inBody = Now();
                syslog(LOG_NOTICE, "%s", kBody);
                if (c.body) {
                    c.body();
                }
            }
            EXPECT_EQ(inBody, c.inBody);
            EXPECT_EQ(Now(), c.after);
            return ::testing::Test::HasFailure() ? 1 : 0;
        }),
                  0)
            << c.name;

        // The body's own line parts the halves; each half speaks from one
        // place of its own.
        std::vector<sandbox::SyslogLine> lines = a.syslog();
        std::vector<AuthLine> enter, leave;
        bool fEnter = true;
        for (size_t i = before; i < lines.size(); ++i) {
            if (lines[i].text == kBody) {
                fEnter = false;
                continue;
            }
            std::string text, place;
            ASSERT_TRUE(CccText(lines[i].text, &text, &place)) << lines[i].text;
            EXPECT_EQ(lines[i].facility, LOG_AUTH) << lines[i].text;
            (fEnter ? enter : leave).push_back({text, lines[i].severity});
            (fEnter ? enterPlaces : leavePlaces).insert(place);
        }
        EXPECT_FALSE(fEnter) << c.name << ": the body did not run";
        EXPECT_EQ(enter, c.enter) << c.name;
        EXPECT_EQ(leave, c.leave) << c.name;
    }
    EXPECT_EQ(enterPlaces.size(), 1u);
    EXPECT_EQ(leavePlaces.size(), 1u);
    EXPECT_NE(enterPlaces, leavePlaces);
}

TEST(RootCriticalSection, ClusterFilesReadableByRootAloneAreRead)
{
    // A caller that has given root up for the moment still learns the
    // cluster's state, and has its own identity back afterwards.
    sandbox::Appliance a;
    a.makeDir("/usr/ovri/etc/ccc", 0700);
    a.writeFile(kInfoConf, "runccc=yes\n", 0600);
    a.writeFile(kIncompatibleUpgrading, "", 0600);
    EXPECT_EQ(a.call([] {
        if (!BecomeIds({0, 100, 0}, {0, 100, 0})) {
            return 2;
        }
        EXPECT_EQ(CCCIsRunning(), 1);
        EXPECT_EQ(Now(), (Effective{100, 100}));
        EXPECT_EQ(CCCIsIncompatibleUpgrading(), 1);
        EXPECT_EQ(Now(), (Effective{100, 100}));
        return ::testing::Test::HasFailure() ? 1 : 0;
    }),
              0);
}

}  // namespace
