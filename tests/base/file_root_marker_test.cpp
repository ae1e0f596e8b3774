#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

#include "base/file.h"
#include "tests/support/case_rows.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::TempDir;

// A marker in "/tmp" is believed only as root's own regular file: whatever
// else stands under its name, or a link that leads to such a file, is no
// marker. The cases run as root, so what they make is root's unless they
// give it away.
constexpr uid_t kNobody = 65534;

struct MarkerCase {
    const char *name;
    std::function<void(const TempDir &dir, const std::string &path)> make;
    int expected;
};

void MakeFile(const std::string &path, uid_t uid)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(fchown(fd, uid, uid), 0);
    ASSERT_EQ(close(fd), 0);
}

const MarkerCase kMarkerCases[] = {
    {"RootRegularFile", [](const TempDir &, const std::string &p) { MakeFile(p, 0); }, 1},
    {"Missing", [](const TempDir &, const std::string &) {}, 0},
    {"Folder", [](const TempDir &, const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, 0},
    {"SymbolicLinkToRootFile",
     [](const TempDir &dir, const std::string &p) {
         MakeFile(dir / "root-file", 0);
         ASSERT_EQ(symlink((dir / "root-file").c_str(), p.c_str()), 0);
     },
     0},
    {"Fifo", [](const TempDir &, const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, 0},
    {"FileOfAnotherUser", [](const TempDir &, const std::string &p) { MakeFile(p, kNobody); }, 0},
};

using testcase::PrintTo;

class RootMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(RootMarker, IsOnlyRootsRegularFile)
{
    const MarkerCase &c = GetParam();
    TempDir dir;
    const std::string path = dir / "marker";
    c.make(dir, path);
    EXPECT_EQ(OLIBCFileIsRootMarker(path.c_str()), c.expected);
}

// Opened the way the updater opens its records, without following a link
// and without waiting on a FIFO, the descriptor tells the same.
TEST_P(RootMarker, OpenedWithoutFollowingLinksTellsTheSame)
{
    const MarkerCase &c = GetParam();
    TempDir dir;
    const std::string path = dir / "marker";
    c.make(dir, path);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(OLIBCFileIsRootFd(fd), c.expected);
    if (fd >= 0) {
        close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RootMarker, ::testing::ValuesIn(kMarkerCases),
                         testcase::ByRowName());

}  // namespace
