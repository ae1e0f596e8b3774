// Capability questions read the appliance's own "/etc.defaults/ovriinfo.conf"
// and leave markers in "/tmp", and their answers are kept for the life of
// the process: every case runs in a fresh child inside a throwaway appliance.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "base/base.h"
#include "tests/sandbox/appliance.h"
#include "tests/sandbox/bare.h"
#include "tests/support/case_rows.h"
#include "tests/support/log_match.h"

namespace {

constexpr char kInfo[] = "/etc.defaults/ovriinfo.conf";
constexpr char kDualHead[] = "/tmp/.dualhead";
constexpr char kNotDualHead[] = "/tmp/.not.dualhead";
constexpr uid_t kNobody = 65534;

int Verdict()
{
    return ::testing::Test::HasFailure() ? 1 : 0;
}

// Rewrites the settings file from inside the appliance, as an update of the
// model's settings would while the process runs.
void WriteInfo(const std::string &content)
{
    std::ofstream(kInfo, std::ios::trunc) << content;
}

// An empty regular file of root's, as a marker is made.
bool RootMarker(const char *szPath)
{
    struct stat st;
    return lstat(szPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_size == 0;
}

bool IsLink(sandbox::Appliance &a, const std::string &inside)
{
    struct stat st;
    return lstat(a.hostPath(inside).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(ConfKeyIsYes, ValuesAsTheReaderGivesThem)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(kInfo,
                "lower=yes\nupper=YES\nmixed=Yes\nquoted= \"yes\" \nno=no\nlonger=yess\nfive=yes12\n"
                "empty=\nblank= \n#commented=yes\nfirst=no\nfirst=yes\n");
    EXPECT_EQ(a.call([] {
        struct Case {
            const char *key;
            int answer;
        };
        const Case cases[] = {
            {"lower", 1},  {"upper", 1},  {"mixed", 1}, {"quoted", 1}, {"no", 0},
            {"longer", 0}, {"five", 0},   {"empty", 0}, {"blank", 0},  {"commented", 0},
            {"first", 0},  {"absent", 0}, {nullptr, 0},
        };
        for (const Case &c : cases) {
            EXPECT_EQ(OLIBCConfKeyIsYes(c.key), c.answer) << (c.key ? c.key : "(null)");
        }
        return Verdict();
    }),
              0);
    a.remove(kInfo);
    EXPECT_EQ(a.call([] { return OLIBCConfKeyIsYes("lower"); }), 0);
}

// The first answer of each cached question holds for the process, whatever
// the file says later; a new process reads the file again.
TEST(ConfCachedQuestions, AnsweredOncePerProcess)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(kInfo, "minibox=YES\nsupportraid=yes\nsupportuart2=YES\n");
    EXPECT_EQ(a.call([] {
        EXPECT_EQ(OLIBCConfIsMinibox(), 1);
        EXPECT_EQ(OLIBCConfSupportRaid(), 1);
        // This key alone is compared with case: "YES" is not "yes".
        EXPECT_EQ(OLIBCConfSupportUart2(), 0);
        WriteInfo("minibox=no\nsupportraid=no\nsupportuart2=yes\n");
        EXPECT_EQ(OLIBCConfIsMinibox(), 1);
        EXPECT_EQ(OLIBCConfSupportRaid(), 1);
        EXPECT_EQ(OLIBCConfSupportUart2(), 0);
        return Verdict();
    }),
              0);
    EXPECT_EQ(a.call([] {
        EXPECT_EQ(OLIBCConfIsMinibox(), 0);
        EXPECT_EQ(OLIBCConfSupportRaid(), 0);
        EXPECT_EQ(OLIBCConfSupportUart2(), 1);
        WriteInfo("");
        EXPECT_EQ(OLIBCConfSupportUart2(), 1);
        return Verdict();
    }),
              0);
    a.remove(kInfo);
    EXPECT_EQ(a.call([] {
        EXPECT_EQ(OLIBCConfIsMinibox(), 0);
        EXPECT_EQ(OLIBCConfSupportRaid(), 0);
        EXPECT_EQ(OLIBCConfSupportUart2(), 0);
        return Verdict();
    }),
              0);
}

// Markers in "/tmp" decide before the settings file, but only regular files
// that root owns; the answer is left as a marker made without following a
// link, and a second call keeps the first answer.
enum Marker { kNone, kRoot, kOther, kLink };

struct DualHeadCase {
    const char *name;
    Marker yes;       // "/tmp/.dualhead"
    Marker no;        // "/tmp/.not.dualhead"
    const char *key;  // value of "support_dual_head", null: absent
    int answer;
    bool yesAfter;  // a root marker stands at that path after the call
    bool noAfter;
};

using testcase::PrintTo;

class ConfSupportDualHeadAnswer : public ::testing::TestWithParam<DualHeadCase> {};

TEST_P(ConfSupportDualHeadAnswer, MarkersAndSettings)
{
    const DualHeadCase &c = GetParam();
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(kInfo, c.key ? std::string("support_dual_head=") + c.key + "\n" : "minibox=no\n");
    a.writeFile("/tmp/target", "");
    auto plant = [&](Marker m, const char *path) {
        if (m == kRoot) {
            a.writeFile(path, "");
        } else if (m == kOther) {
            a.writeFile(path, "", 0644, kNobody, kNobody);
        } else if (m == kLink) {
            a.symlink("/tmp/target", path);
        }
    };
    plant(c.yes, kDualHead);
    plant(c.no, kNotDualHead);

    auto checks = [&] {
        EXPECT_EQ(OLIBCConfSupportDualHead(), c.answer);
        EXPECT_EQ(RootMarker(kDualHead), c.yesAfter);
        EXPECT_EQ(RootMarker(kNotDualHead), c.noAfter);
        // Neither markers nor settings are looked at again.
        unlink(kDualHead);
        unlink(kNotDualHead);
        WriteInfo(c.answer ? "support_dual_head=no\n" : "support_dual_head=yes\n");
        EXPECT_EQ(OLIBCConfSupportDualHead(), c.answer);
        EXPECT_FALSE(RootMarker(kDualHead) || RootMarker(kNotDualHead));
        return Verdict();
    };
    EXPECT_EQ(a.call(checks), 0);
    EXPECT_EQ(a.readFile("/tmp/target"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfSupportDualHeadAnswer,
    ::testing::Values(DualHeadCase{"settings say yes", kNone, kNone, "YES", 1, true, false},
                      DualHeadCase{"settings say no", kNone, kNone, "no", 0, false, true},
                      DualHeadCase{"settings silent", kNone, kNone, nullptr, 0, false, true},
                      DualHeadCase{"both markers", kRoot, kRoot, "no", 1, true, true},
                      DualHeadCase{"no-marker only", kNone, kRoot, "yes", 0, false, true},
                      DualHeadCase{"yes-marker only", kRoot, kNone, "no", 1, true, false},
                      DualHeadCase{"yes-marker of another user", kOther, kNone, "no", 0, false, true},
                      DualHeadCase{"yes-marker as a link", kLink, kNone, "no", 0, false, true},
                      DualHeadCase{"no-marker of another user", kNone, kOther, "yes", 1, true, false},
                      DualHeadCase{"no-marker as a link", kNone, kLink, "yes", 1, true, false}),
    testcase::ByRowName());

// A marker that cannot be made is reported, first by the toucher with its
// reason and then by the question, and the answer stands; whatever was
// planted at its path stays as it was, and nothing is written through it.
TEST(ConfSupportDualHead, PlantedLinkIsNotFollowed)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(kInfo, "support_dual_head=no\n");
    a.writeFile("/tmp/.dualhead", "", 0644, kNobody, kNobody);
    a.symlink("/etc.defaults/victim", kNotDualHead);
    EXPECT_EQ(a.call([] { return OLIBCConfSupportDualHead(); }), 0);
    EXPECT_TRUE(IsLink(a, kNotDualHead));
    EXPECT_FALSE(a.exists("/etc.defaults/victim"));
    EXPECT_EQ(logmatch::CountLogged(a, "file_touch:# file exist: /tmp/.not.dualhead, errno=File exists", LOG_ERR), 1);
    EXPECT_EQ(logmatch::CountLogged(a, "conf_support_dual_head:# Failed to touch '/tmp/.not.dualhead'", LOG_ERR), 1);
}

// A file of another user at the marker's path is no marker, though the
// toucher, finding a regular file there, has nothing to say about it.
TEST(ConfSupportDualHead, MarkerPathTakenByAnotherUserIsReported)
{
    sandbox::Appliance a(sandbox::Bare());
    a.writeFile(kInfo, "support_dual_head=yes\n");
    a.writeFile(kDualHead, "x", 0644, kNobody, kNobody);
    EXPECT_EQ(a.call([] { return OLIBCConfSupportDualHead() == 1 ? 0 : 1; }), 0);
    EXPECT_EQ(a.readFile(kDualHead), "x");
    EXPECT_EQ(logmatch::CountLogged(a, "file_touch:*", LOG_ERR), 0);
    EXPECT_EQ(logmatch::CountLogged(a, "conf_support_dual_head:# Failed to touch '/tmp/.dualhead'", LOG_ERR), 1);
}

// The hardware controller's line, where the system opens it; a FIFO stands
// in for the serial device and takes none of the attributes.
TEST(TtyRawSet, DevicePathThatIsNoTerminal)
{
    sandbox::Appliance a(sandbox::Bare());
    EXPECT_EQ(a.call([] {
        EXPECT_EQ(mkfifo("/dev/ttyS1", 0600), 0);
        int fd = open("/dev/ttyS1", O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(OLIBCTtyRawSet(fd), 0);
        close(fd);
        EXPECT_EQ(OLIBCTtyRawSet(-1), -1);
        return Verdict();
    }),
              0);
}

// A pseudo-terminal takes the attributes as a serial line would: only the
// speed, the character format and the local modes change.
TEST(TtyRawSet, PseudoTerminalBecomesRaw9600)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int fd = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    struct termios before;
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    cfsetispeed(&before, B38400);
    cfsetospeed(&before, B38400);
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | CSTOPB | PARENB | PARODD | CRTSCTS | HUPCL;
    before.c_cflag &= ~(CREAD | CLOCAL);
    before.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    before.c_iflag = ICRNL | IXON;
    before.c_oflag = OPOST | ONLCR;
    before.c_cc[VMIN] = 3;
    before.c_cc[VTIME] = 7;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(fd, &before), 0);

    EXPECT_EQ(OLIBCTtyRawSet(fd), 0);
    struct termios after;
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
    EXPECT_EQ(after.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    // Bits the set-up does not name keep their value.
    EXPECT_EQ(after.c_cflag & (PARODD | HUPCL), before.c_cflag & (PARODD | HUPCL));
    EXPECT_EQ(after.c_lflag, 0u);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], 3);
    EXPECT_EQ(after.c_cc[VTIME], 7);
    close(fd);
    close(master);
}

}  // namespace
