// What the process-helper and lock-table tests share: the open descriptors
// and children of the test process, and programs of another owner.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace proctest {

inline std::string LinkOf(const std::string &path)
{
    char buf[PATH_MAX] = {};
    ssize_t cb = readlink(path.c_str(), buf, sizeof(buf) - 1);
    return cb < 0 ? std::string() : std::string(buf, static_cast<size_t>(cb));
}

// Descriptor number -> what it refers to, for a process ("self" for the
// calling one, whose listing descriptor is left out).
inline std::map<int, std::string> OpenFdsOf(const std::string &pid)
{
    std::map<int, std::string> fds;
    std::string dir = "/proc/" + pid + "/fd";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        ADD_FAILURE() << "cannot list " << dir;
        return fds;
    }
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        int fd = atoi(e->d_name);
        if (pid != "self" || fd != dirfd(d)) {
            fds[fd] = LinkOf(dir + "/" + e->d_name);
        }
    }
    closedir(d);
    return fds;
}

inline std::map<int, std::string> OpenFdsOf(pid_t pid) { return OpenFdsOf(std::to_string(pid)); }
inline std::map<int, std::string> OpenFds() { return OpenFdsOf("self"); }

// True when the process has no child at all, running or unreaped.
inline bool NoChildren()
{
    int status;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Every case leaves the test process as it found it: no descriptor more or
// less, no child left running or unreaped.
class NoLeakTest : public ::testing::Test {
protected:
    void SetUp() override { before_ = OpenFds(); }
    void TearDown() override
    {
        EXPECT_EQ(OpenFds(), before_);
        EXPECT_TRUE(NoChildren());
    }

private:
    std::map<int, std::string> before_;
};

inline std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The descriptors any program started by the test process inherits whatever
// the helpers do: 0 to 2 and those the test process got without
// close-on-exec from whoever started it.
inline std::set<int> InheritedFds()
{
    std::set<int> fds = {0, 1, 2};
    for (const auto &[fd, target] : OpenFds()) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) {
            fds.insert(fd);
        }
    }
    return fds;
}

// The user that runs programs "as their owner" in the tests.
inline const char kOwnerName[] = "nobody";

// The identity lines of /proc/<pid>/status a program of kOwnerName must show
// after a permanent switch: every user and group id its own, and exactly the
// supplementary groups the user database gives it.
inline std::string OwnerStatusLines()
{
    struct passwd *pw = getpwnam(kOwnerName);
    if (pw == nullptr) {
        ADD_FAILURE() << "no user " << kOwnerName;
        return {};
    }
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    EXPECT_GE(getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count), 0);
    groups.resize(static_cast<size_t>(count));
    std::set<gid_t> sorted(groups.begin(), groups.end());
    std::string uid = std::to_string(pw->pw_uid);
    std::string gid = std::to_string(pw->pw_gid);
    std::string out = "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n";
    out += "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid + "\n";
    out += "Groups:\t";
    for (gid_t g : sorted) {
        out += std::to_string(g) + " ";
    }
    return out + "\n";
}

// A program that prints its identity lines, to standard output or, given an
// argument, into that file. Owned by uid:gid, in a folder anyone may enter.
inline std::string OwnerIdsProgram(const std::string &dir, uid_t uid, gid_t gid)
{
    EXPECT_EQ(chmod(dir.c_str(), 0755), 0);
    std::string path = dir + "/ids-" + std::to_string(uid) + "-" + std::to_string(gid);
    WriteFile(path,
              "#!/bin/sh\n"
              "if [ -n \"$1\" ]; then exec > \"$1\"; fi\n"
              "grep -E '^(Uid|Gid|Groups):' /proc/$$/status\n",
              0755);
    EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
    return path;
}

// Calls check with a program of kOwnerName's, once in the owner's group and
// once in group 1 (which must not make the switch any weaker), and the
// identity lines the program must print.
inline void ForEachOwnerProgram(const std::string &dir,
                                const std::function<void(const std::string &, const std::string &)> &check)
{
    struct passwd *pw = getpwnam(kOwnerName);
    ASSERT_NE(pw, nullptr);
    const uid_t uid = pw->pw_uid;
    const gid_t gids[] = {pw->pw_gid, 1};
    const std::string expected = OwnerStatusLines();
    for (gid_t gid : gids) {
        SCOPED_TRACE(gid);
        check(OwnerIdsProgram(dir, uid, gid), expected);
    }
}

}  // namespace proctest
