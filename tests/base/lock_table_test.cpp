// The per-thread table of lock files: its fixed rows, its life with the
// thread, closing what it holds, and what a forked child finds of it.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/base.h"
#include "base/internal/lock_table.h"
#include "base/internal/proc_popen_list.h"
#include "tests/base/proc_test_util.h"

namespace {

using testsupport::InChild;
using proctest::NoLeakTest;
using testsupport::TempDir;

class LockTable : public NoLeakTest {};

constexpr int kRows = 28;

// F_GETFD fails with EBADF only for a descriptor that is not open; any other failure still counts
// as open, so a false result means closed.
bool FdOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Runs fn in a thread of its own, which starts without a table.
template <typename F>
void InFreshThread(F fn)
{
    // The join makes the caller wait until fn has finished, so references fn captures stay valid.
    // An ASSERT inside fn only leaves the lambda, but its failure still counts against the running
    // test.
    std::thread(fn).join();
}

TEST_F(LockTable, RowsNameTheLockFilesInTheirFixedOrder)
{
    static const struct {
        const char *path;
        uint32_t bit;
    } expected[kRows] = {
        {"/run/ovrisdk/lock/lock_ovriinfo", 0x800},        {"/run/ovrisdk/lock/lock_pw", 0x10},
        {"/run/ovrisdk/lock/lock_gr", 0x20},               {"/run/ovrisdk/lock/lock_rc", 0x80},
        {"/run/ovrisdk/lock/lock_host", 0x100},            {"/run/ovrisdk/lock/lock_smb", 0x40},
        {"/run/ovrisdk/lock/lock_exports", 0x200},         {"/run/ovrisdk/lock/lock_nw", 0x400},
        {"/run/ovrisdk/lock/lock_apple", 0x1000},          {"/run/ovrisdk/lock/lock_snmp", 0x2000},
        {"/run/ovrisdk/lock/lock_win", 0x4000},            {"/run/ovrisdk/lock/lock_tapebkp", 0x8000},
        {"/run/ovrisdk/lock/lock_connect", 0x10000},       {"/run/ovrisdk/lock/lock_usbidmap", 0x20000},
        {"/run/ovrisdk/lock/lock_duseruid", 0x40000},      {"/run/ovrisdk/lock/lock_dusergid", 0x80000},
        {"/run/ovrisdk/lock/lock_fstab", 0x100000},        {"/run/ovrisdk/lock/lock_hotswap", 0x200000},
        {"/run/ovrisdk/lock/lock_space", 0x400000},        {"/run/ovrisdk/lock/lock_ttys1", 0x800000},
        {"/run/ovrisdk/lock/lock_srvmgr", 0x1000000},      {"/run/ovrisdk/lock/lock_ovrimount", 0x2000000},
        {"/run/ovrisdk/lock/lock_lunbkptask", 0x4000000},  {"/run/ovrisdk/lock/lock_lunbkp_env", 0x8000000},
        {"/run/ovrisdk/lock/lock_pkg", 0x10000000},        {"/run/ovrisdk/lock/lock_ftp_currlog", 0x20000000},
        {"/run/ovrisdk/lock/lock_sshd_refernce", 0x40000000}, {"/run/ovrisdk/lock/lock_sftp_currlog", 0x80000000},
    };
    // A new thread builds a new table, so rows that earlier tests changed on the main thread
    // cannot show up here.
    InFreshThread([] {
        FILE_LOCK_ENTRY *table = OLIBCFileLockTableGet();
        ASSERT_NE(table, nullptr);
        uint32_t seen = 0;
        for (int i = 0; i < kRows; ++i) {
            // Failures name the row 1-based: the first row prints as 1.
            SCOPED_TRACE(i + 1);
            EXPECT_STREQ(table[i].szPath, expected[i].path);
            EXPECT_EQ(table[i].uBit, expected[i].bit);
            EXPECT_EQ(table[i].pFile, nullptr);
            EXPECT_EQ(table[i].nCount, 0);
            EXPECT_EQ(table[i].nState, 0);
            // The 28 rows hold bits 4 to 31, one each, and their OR is 0xFFFFFFF0. If two rows
            // shared a bit, one of those bits would be missing from the result.
            seen |= table[i].uBit;
        }
        // The row after the last one is a terminator with an empty path and a zero bit.
        EXPECT_STREQ(table[kRows].szPath, "");
        EXPECT_EQ(table[kRows].uBit, 0u);
        // Every bit names one file except the four lowest.
        EXPECT_EQ(seen, 0xFFFFFFF0u);
    });
}

TEST_F(LockTable, EachThreadGetsItsOwnTableOnFirstUse)
{
    FILE_LOCK_ENTRY *first = nullptr;
    InFreshThread([&] {
        // No table exists before the first get, so the table is made lazily.
        EXPECT_EQ(ovri::lock::ThreadTable(), nullptr);
        first = OLIBCFileLockTableGet();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(OLIBCFileLockTableGet(), first);
        // This mark in row 3 lets the inner thread show that its table is separate.
        first[3].nState = 9;
        // Another thread, at the same time: a table of its own.
        InFreshThread([&] {
            FILE_LOCK_ENTRY *other = OLIBCFileLockTableGet();
            ASSERT_NE(other, nullptr);
            EXPECT_NE(other, first);
            EXPECT_EQ(other[3].nState, 0);
        });
        // The mark survives the inner thread's end, so ending another thread never touches this
        // table.
        EXPECT_EQ(OLIBCFileLockTableGet()[3].nState, 9);
    });
    // Closing all in a thread without a table makes one, with nothing to close.
    InFreshThread([] {
        EXPECT_EQ(OLIBCFileLockTableCloseAll(), 0);
        EXPECT_NE(ovri::lock::ThreadTable(), nullptr);
    });
}

// The lock files where the appliance has them, on a private "/run".
void WithPrivateRun(const std::function<void()> &fn)
{
    // Everything runs in a child process, so the namespace and mounts never reach the test
    // process. The test expects the result 0.
    int rc = InChild([&] {
        // This needs the privilege to create a mount namespace.
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
        // Private propagation stops the tmpfs below from appearing in the parent's namespace.
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
        ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "size=1m,mode=755"), 0) << strerror(errno);
        // fopen with "a+" creates a missing lock file but not its directories.
        ASSERT_EQ(mkdir("/run/ovrisdk", 0755), 0);
        ASSERT_EQ(mkdir("/run/ovrisdk/lock", 0755), 0);
        fn();
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(LockTable, CloseAllClosesEveryHeldFileAndKeepsTheState)
{
    WithPrivateRun([] {
        FILE_LOCK_ENTRY *table = OLIBCFileLockTableGet();
        ASSERT_NE(table, nullptr);
        for (int i = 0; i < kRows; ++i) {
            // Nonzero values let the checks below tell a reset field (nCount) from a kept one
            // (nState).
            table[i].nCount = i + 1;
            table[i].nState = 100 + i;
        }
        // Only the first and last rows hold files, so both ends of the close loop are exercised.
        for (int row : {0, kRows - 1}) {
            table[row].pFile = fopen(table[row].szPath, "a+e");
            ASSERT_NE(table[row].pFile, nullptr) << table[row].szPath;
        }
        // The descriptor is saved first because the close sets pFile to null.
        int lastFd = fileno(table[kRows - 1].pFile);
        EXPECT_EQ(OLIBCFileLockTableCloseAll(), 0);
        EXPECT_FALSE(FdOpen(lastFd));
        for (int i = 0; i < kRows; ++i) {
            EXPECT_EQ(table[i].pFile, nullptr);
            EXPECT_EQ(table[i].nCount, 0);
            EXPECT_EQ(table[i].nState, 100 + i);
        }
        struct stat st;
        // Closing leaves the lock file on disk.
        EXPECT_EQ(stat("/run/ovrisdk/lock/lock_sftp_currlog", &st), 0);

        // A close that fails (its buffered data cannot be written) makes
        // the result -1; the other row is closed all the same.
        table[0].pFile = fopen("/dev/full", "we");
        ASSERT_NE(table[0].pFile, nullptr);
        // The text stays in the stream's buffer, and the write to /dev/full fails only when the
        // stream is closed.
        ASSERT_GE(fputs("pending", table[0].pFile), 0);
        int firstFd = fileno(table[0].pFile);
        table[kRows - 1].pFile = fopen(table[kRows - 1].szPath, "a+e");
        ASSERT_NE(table[kRows - 1].pFile, nullptr);
        lastFd = fileno(table[kRows - 1].pFile);
        EXPECT_EQ(OLIBCFileLockTableCloseAll(), -1);
        EXPECT_EQ(table[0].pFile, nullptr);
        EXPECT_EQ(table[kRows - 1].pFile, nullptr);
        EXPECT_FALSE(FdOpen(firstFd));
        EXPECT_FALSE(FdOpen(lastFd));
    });
}

TEST_F(LockTable, EndOfThreadClosesItsFiles)
{
    // Any file serves here, so a temporary directory replaces the private "/run".
    TempDir dir;
    std::string path = dir / "held";
    int fd = -1;
    InFreshThread([&] {
        FILE_LOCK_ENTRY *table = OLIBCFileLockTableGet();
        ASSERT_NE(table, nullptr);
        // No close-all is called; only the thread's end can close this file.
        table[5].pFile = fopen(path.c_str(), "a+e");
        ASSERT_NE(table[5].pFile, nullptr);
        fd = fileno(table[5].pFile);
    });
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(FdOpen(fd));  // and the fixture sees no descriptor left over
}

TEST_F(LockTable, ForkedChildHoldsNoneOfItsParentsLocks)
{
    WithPrivateRun([] {
        FILE_LOCK_ENTRY *table = OLIBCFileLockTableGet();
        ASSERT_NE(table, nullptr);
        for (int i = 0; i < kRows; ++i) {
            table[i].nCount = 2;
            table[i].nState = 3;
        }
        for (int row : {0, kRows - 1}) {
            table[row].pFile = fopen(table[row].szPath, "a+e");
            ASSERT_NE(table[row].pFile, nullptr);
        }
        int fds[] = {fileno(table[0].pFile), fileno(table[kRows - 1].pFile)};
        // The child's only thread is a copy of the forking thread, together with its table and its
        // open files.
        pid_t pid = fork();
        if (pid == 0) {
            // The table sits at the same address in the child, but its files must be closed and
            // every row's count and state reset to 0.
            bool clean = ovri::lock::ThreadTable() == table && !FdOpen(fds[0]) && !FdOpen(fds[1]);
            for (int i = 0; i < kRows; ++i) {
                clean = clean && table[i].pFile == nullptr && table[i].nCount == 0 && table[i].nState == 0;
            }
            // _exit passes the result as the exit status and runs none of the copied test
            // framework's exit work.
            _exit(clean ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(status, 0);
        // The parent still holds everything.
        for (int i = 0; i < kRows; ++i) {
            EXPECT_EQ(table[i].nCount, 2);
            EXPECT_EQ(table[i].nState, 3);
        }
        EXPECT_TRUE(FdOpen(fds[0]));
        EXPECT_TRUE(FdOpen(fds[1]));
        // Closing the parent's files leaves nothing open for the fixture to find.
        EXPECT_EQ(OLIBCFileLockTableCloseAll(), 0);
    });
}

// The lock-table handler must run first: when it closes a lock file in the
// child, the pipe-stream list is still as the parent left it (locked); once
// fork returns, the list's handler has freed it.
int gListLockSeenAtClose = -1;

// Nothing is ever written through this stream; the write callback only completes the cookie
// functions.
ssize_t NoWrite(void *, const char *, size_t) { return -1; }
// The close callback records the list lock's value at the moment the table closes the stream, and
// returns 0 so the close itself succeeds.
int NoteListLock(void *)
{
    gListLockSeenAtClose = gPopenListLock.load();
    return 0;
}

TEST_F(LockTable, AfterForkHandlersRunLockTableFirst)
{
    // The locked list and the cookie stream stay inside a child process, away from the test
    // process.
    int rc = InChild([] {
        FILE_LOCK_ENTRY *table = OLIBCFileLockTableGet();
        ASSERT_NE(table, nullptr);
        cookie_io_functions_t io = {};
        io.write = NoWrite;
        io.close = NoteListLock;
        // The stream has no descriptor; closing it only calls NoteListLock.
        table[0].pFile = fopencookie(nullptr, "w", io);
        ASSERT_NE(table[0].pFile, nullptr);

        // The lock is held across fork, so the child starts with the list locked and its handlers
        // decide what the close sees.
        PopenListLock();
        pid_t pid = fork();
        if (pid == 0) {
            // The child passes when the lock read 1 during the close, reads 0 after fork returns,
            // and row 0 is empty.
            _exit(gListLockSeenAtClose == 1 && gPopenListLock.load() == 0 && table[0].pFile == nullptr ? 0 : 1);
        }
        PopenListUnlock();
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(status, 0);
        // The globals belong to each process, so the child's record is not seen here and the
        // parent's stream was never closed.
        EXPECT_EQ(gListLockSeenAtClose, -1);  // the parent's stream is untouched
        // This close runs NoteListLock in the parent, after its value has been checked.
        EXPECT_EQ(OLIBCFileLockTableCloseAll(), 0);
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
