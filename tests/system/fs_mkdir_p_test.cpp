// Directories made with their parents. Each case runs in a forked child,
// since the call changes the process-wide umask for its duration.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::InChild;

class FSMkdirP : public ::testing::Test {
protected:
    // Joins rel onto the fixture's directory with one "/", so "x/a" becomes dir_ + "/x/a"; rel is
    // not normalised, so doubled or trailing slashes reach the call under test as given.
    std::string path(const std::string &rel) const { return dir_ + "/" + rel; }
    // O_EXCL makes the assertion fail if the name already exists, so each row's file is new; an
    // ASSERT in a void helper returns only from touch, not from the test.
    void touch(const std::string &rel) const
    {
        int fd = open(path(rel).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << rel;
        close(fd);
    }
    static bool isDir(const std::string &p)
    {
        // stat follows symlinks, so a link to a directory counts as one here; any stat failure
        // gives false.
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // dir_ is a reference into tmp_, so tmp_ must stay declared first: members are initialised in
    // declaration order.
    testsupport::TempDir tmp_{"fs_mkdir_p"};
    const std::string &dir_ = tmp_.path();
};

// One row per place a regular file can block the request, with what a call that does not replace
// it must report.
struct BlockedCase {
    const char *file;     // a regular file made beforehand
    const char *request;  // the directory asked for
    // code is the library's error code (OLIBCErrorGetCode) and err the errno, both from the call
    // with replacement off.
    int code;             // with fReplace 0
    int err;
    const char *endAt;    // what *ppszEnd points at on failure
};

TEST_F(FSMkdirP, RegularFileInTheWayFailsOrIsReplaced)
{
    // For "a/b/c" the file "a" is an inner component and end is left at the "/" after it, "/b/c";
    // for "a/" end stays on the trailing "/".
    const BlockedCase cases[] = {
        {"a", "a/b/c", OLIBC_ERR_NOT_DIR, ENOTDIR, "/b/c"},  // an inner component
        {"a", "a", OLIBC_ERR_EXIST, EEXIST, ""},             // the last component
        {"a", "a/", OLIBC_ERR_EXIST, EEXIST, "/"},           // last, ended by a trailing "/"
    };
    for (const auto &c : cases) {
        // x is made afresh for each row because it is removed at the end of the loop; without that
        // removal mkdir would fail with EEXIST.
        ASSERT_EQ(mkdir(path("x").c_str(), 0755), 0);
        touch(std::string("x/") + c.file);
        const std::string req = path(std::string("x/") + c.request);
        EXPECT_EQ(InChild([&] {
                      const char *end = nullptr;
                      // Clears the library error and errno so the codes checked next come only
                      // from this call.
                      OLIBCErrorSet(0, nullptr, 0);
                      errno = 0;
                      EXPECT_EQ(OVRIFSMkdirP(req.c_str(), &end, 0, -1, -1, -1), -1) << c.request;
                      EXPECT_EQ(errno, c.err) << c.request;
                      EXPECT_EQ(OLIBCErrorGetCode(), c.code) << c.request;
                      ASSERT_NE(end, nullptr);
                      EXPECT_STREQ(end, c.endAt) << c.request;
                      // The failed call must leave the blocking file in place.
                      EXPECT_FALSE(isDir(path(std::string("x/") + c.file)));

                      // Replacing turns the file into a directory and goes on.
                      end = nullptr;
                      // With the third argument 1 the same request succeeds: the file is replaced
                      // by a directory and the rest of the path is made.
                      EXPECT_EQ(OVRIFSMkdirP(req.c_str(), &end, 1, -1, -1, -1), 0) << c.request;
                      EXPECT_TRUE(isDir(req)) << c.request;
                      ASSERT_NE(end, nullptr);
                      // On success end points at the terminating NUL, or at the last "/" when the
                      // request ends in one, e.g. ".../x/a/" leaves end on that final "/".
                      EXPECT_EQ(end, req.c_str() + req.size() - (req.back() == '/' ? 1 : 0));
                  }),
                  0)
            << c.request;
        // Clears x, with whatever the child made under it, before the next row.
        std::filesystem::remove_all(path("x"));
    }
}

TEST_F(FSMkdirP, GivenModeAndOwnerAreExactWhateverTheUmask)
{
    const std::string req = path("n1/n2/n3");
    EXPECT_EQ(InChild([&] {
                  // Under 077 a plain mkdir with 0755 would give 0700, so reading back 0755 on
                  // every level shows the given mode is applied whatever the umask.
                  umask(077);
                  // The arguments after the replace flag are uid, gid and mode; a null end pointer
                  // is accepted.
                  EXPECT_EQ(OVRIFSMkdirP(req.c_str(), nullptr, 0, 0, 0, 0755), 0);
                  for (const char *rel : {"n1", "n1/n2", "n1/n2/n3"}) {
                      struct stat st;
                      ASSERT_EQ(stat(path(rel).c_str(), &st), 0) << rel;
                      EXPECT_EQ(st.st_mode & 07777, 0755u) << rel;
                      EXPECT_EQ(st.st_uid, 0u) << rel;
                      EXPECT_EQ(st.st_gid, 0u) << rel;
                  }
                  // The caller's umask is back.
                  EXPECT_EQ(umask(0), 077u);
              }),
              0);
}

TEST_F(FSMkdirP, OwnerIsCompletedFromTheEffectiveIds)
{
    const std::string req = path("o1/o2");
    EXPECT_EQ(InChild([&] {
                  // Only the uid is given; the gid of -1 must come out as the effective group id
                  // on both levels.
                  EXPECT_EQ(OVRIFSMkdirP(req.c_str(), nullptr, 0, 4321, -1, 0700), 0);
                  for (const char *rel : {"o1", "o1/o2"}) {
                      struct stat st;
                      ASSERT_EQ(stat(path(rel).c_str(), &st), 0) << rel;
                      EXPECT_EQ(st.st_uid, 4321u) << rel;
                      EXPECT_EQ(st.st_gid, getegid()) << rel;
                  }
              }),
              0);
}

TEST_F(FSMkdirP, DefaultModeFollowsTheUmaskAndNoOwnerIsSet)
{
    const std::string req = path("d1/d2");
    // New directories take the group of a set-group-id parent; a chown to
    // the caller's ids would show as group 0.
    ASSERT_EQ(chown(dir_.c_str(), 0, 1234), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 02755), 0);
    EXPECT_EQ(InChild([&] {
                  // With a mode of -1 the umask applies: the expected 0750 is the created mode
                  // with group-write and all other bits cleared by 027.
                  umask(027);
                  EXPECT_EQ(OVRIFSMkdirP(req.c_str(), nullptr, 0, -1, -1, -1), 0);
                  for (const std::string &p : {path("d1"), req}) {
                      struct stat st;
                      ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
                      // Only the permission bits are compared, since directories under a
                      // set-group-id parent inherit that bit.
                      EXPECT_EQ(st.st_mode & 0777, 0750u) << p;
                      EXPECT_EQ(st.st_gid, 1234u) << p;
                  }
                  EXPECT_EQ(umask(0), 027u);
              }),
              0);
}

TEST_F(FSMkdirP, ExistingDirectoriesKeepModeAndOwner)
{
    ASSERT_EQ(mkdir(path("e").c_str(), 0700), 0);
    ASSERT_EQ(chown(path("e").c_str(), 1234, 5678), 0);
    // A link to a directory counts as the directory.
    ASSERT_EQ(symlink("e", path("link").c_str()), 0);
    EXPECT_EQ(InChild([&] {
                  const std::string req = path("e");
                  const char *end = nullptr;
                  // An existing final directory succeeds and end lands on the terminating NUL; its
                  // mode and owner are checked back in the parent.
                  EXPECT_EQ(OVRIFSMkdirP(req.c_str(), &end, 0, 0, 0, 0755), 0);
                  EXPECT_EQ(end, req.c_str() + req.size());
                  // "link/f" goes through the symlink, so f is made inside e.
                  EXPECT_EQ(OVRIFSMkdirP(path("link/f").c_str(), nullptr, 0, 0, 0, 0755), 0);
              }),
              0);
    // Checked in the parent after the child has exited; the file system changes made there are
    // seen here.
    struct stat st;
    ASSERT_EQ(stat(path("e").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_TRUE(isDir(path("e/f")));
}

TEST_F(FSMkdirP, EmptyComponentsAndTrailingSlashAreHarmless)
{
    const std::string req = path("s1//s2///s3/");
    EXPECT_EQ(InChild([&] {
                  const char *end = nullptr;
                  EXPECT_EQ(OVRIFSMkdirP(req.c_str(), &end, 0, -1, -1, -1), 0);
                  // Runs of "/" are skipped and the trailing "/" leaves end one byte before the
                  // NUL.
                  EXPECT_EQ(end, req.c_str() + req.size() - 1);
                  // The root alone already exists and succeeds.
                  EXPECT_EQ(OVRIFSMkdirP("/", &end, 0, -1, -1, -1), 0);
              }),
              0);
    EXPECT_TRUE(isDir(path("s1/s2/s3")));
}

TEST_F(FSMkdirP, ReadOnlyFileSystemFailsWithTheMkdirCode)
{
    // A read-only mount, in a private mount namespace of the child.
    EXPECT_EQ(InChild([&] {
                  // A new mount namespace keeps the read-only mount out of the test process;
                  // making "/" private stops it propagating back into the parent's namespace.
                  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
                  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
                  ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
                  ASSERT_EQ(mount("tmpfs", path("ro").c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0);
                  umask(022);
                  const std::string req = path("ro/inner/x");
                  const char *end = nullptr;
                  OLIBCErrorSet(0, nullptr, 0);
                  // Making "inner" under the read-only mount fails with EROFS, and end points at
                  // "/x", the separator after the component that failed; an explicit mode and
                  // owner are given, so the umask check afterwards covers the failure path.
                  EXPECT_EQ(OVRIFSMkdirP(req.c_str(), &end, 0, 0, 0, 0700), -1);
                  EXPECT_EQ(errno, EROFS);
                  EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_MKDIR);
                  EXPECT_STREQ(end, "/x");
                  EXPECT_EQ(umask(0), 022u);  // restored on the failure path too
              }),
              0);
}

TEST_F(FSMkdirP, DirectoriesBeforeTheFailingComponentStay)
{
    // A 300-byte component is over the usual 255-byte name limit, so mkdir fails with ENAMETOOLONG
    // after "kept" was made.
    const std::string req = path("kept/" + std::string(300, 'n') + "/z");
    EXPECT_EQ(InChild([&] {
                  OLIBCErrorSet(0, nullptr, 0);
                  EXPECT_EQ(OVRIFSMkdirP(req.c_str(), nullptr, 0, -1, -1, -1), -1);
                  EXPECT_EQ(errno, ENAMETOOLONG);
                  EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_MKDIR);
              }),
              0);
    // "kept" is still there: nothing made before the failure is removed.
    EXPECT_TRUE(isDir(path("kept")));
}

TEST_F(FSMkdirP, NullOrEmptyPathIsABadParameter)
{
    EXPECT_EQ(InChild([&] {
                  // A non-null sentinel shows that end is not written when the path is refused.
                  const char *end = "untouched";
                  OLIBCErrorSet(0, nullptr, 0);
                  EXPECT_EQ(OVRIFSMkdirP(nullptr, &end, 0, -1, -1, -1), -1);
                  EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
                  OLIBCErrorSet(0, nullptr, 0);
                  EXPECT_EQ(OVRIFSMkdirP("", &end, 0, -1, -1, -1), -1);
                  EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
                  EXPECT_STREQ(end, "untouched");
              }),
              0);
}

}  // namespace
