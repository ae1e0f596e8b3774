// The throwaway appliance. Everything it mounts lives in this process's own
// mount namespace (isolateMounts), so nothing reaches the machine's mount
// table and everything goes away with the process, even after a crash; loop
// devices are bound with auto-clear and so go with the last descriptor.
//
// Between fork and exec (or the call of a test's function) the children use
// only plain system calls on data prepared before the fork: the test process
// may have other threads, and a child of a threaded process must not take
// locks that another thread might have held at the fork.
#include "tests/sandbox/appliance.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "base/unique.h"

// Handed to posix_spawn in runHostTool, so mkfs runs with the test process's own environment;
// run() instead builds a fresh environment for each program.
extern char **environ;

namespace sandbox {
namespace {

using ovri::ScopeExit;
using ovri::UniqueFd;

// locate() routes this folder and everything below it to the per-appliance kernel tmpfs rather
// than the overlay, and initMain binds that tmpfs here over each run's fresh /proc.
constexpr const char *kKernelDir = "/proc/sys/kernel";

// Each setup error in the test process becomes a std::runtime_error prefixed "sandbox: ", so a
// failing step ends the caller's test by exception instead of aborting the whole process.
[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error("sandbox: " + what);
}

// errno is copied first because building the message strings can allocate, and allocation may
// change errno.
[[noreturn]] void failErrno(const std::string &what)
{
    int e = errno;
    fail(what + ": " + std::strerror(e));
}

// Reads the "Threads:" field of /proc/self/status. It returns -1 when the file cannot be opened or
// has no such line, and isolateNow treats that like any count other than 1 and refuses.
int countThreads()
{
    FILE *fp = std::fopen("/proc/self/status", "re");
    if (!fp) {
        return -1;
    }
    char line[256];
    int threads = -1;
    while (std::fgets(line, sizeof line, fp)) {
        if (std::sscanf(line, "Threads: %d", &threads) == 1) {
            break;
        }
    }
    std::fclose(fp);
    return threads;
}

// Returns an empty string on success, otherwise the reason; isolateMounts calls it at most once
// per process. The steps run in order: root check, single-thread check, unshare, then private
// propagation.
std::string isolateNow()
{
    if (geteuid() != 0) {
        return "the appliance sandbox needs root (mounts, namespaces, loop devices); euid is " +
               std::to_string(geteuid());
    }
    // A mount namespace belongs to one thread: unsharing it in a threaded
    // process would leave the other threads mounting into the machine's.
    int threads = countThreads();
    if (threads != 1) {
        return "cannot isolate the mounts of a process that runs " + std::to_string(threads) +
               " threads; call sandbox::isolateMounts() first thing in main";
    }
    if (unshare(CLONE_NEWNS) != 0) {
        return std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
    }
    // Without this a shared "/" would carry our mounts back to the machine.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making the mount tree private failed: ") + std::strerror(errno);
    }
    return "";
}

// Resolves rel against dirfd with RESOLVE_IN_ROOT, so absolute links and ".." stay inside dirfd as
// if it were "/"; an empty rel opens dirfd itself. O_CLOEXEC is always added, and mode is passed
// only with O_CREAT or O_TMPFILE because openat2 rejects a nonzero mode otherwise. Returns -1 with
// errno set on failure.
int openat2At(int dirfd, const std::string &rel, uint64_t flags, mode_t mode = 0)
{
    struct open_how how {};
    how.flags = flags | O_CLOEXEC;
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT;
    // A ".." met while resolving in the root fails with EAGAIN whenever any
    // rename or mount on the machine raced with it (tests in parallel mount
    // all the time); the kernel asks for the call to be made again.
    int fd;
    do {
        fd = static_cast<int>(syscall(SYS_openat2, dirfd, rel.empty() ? "." : rel.c_str(), &how, sizeof how));
    } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
    return fd;
}

// Loops over short writes and retries on EINTR. Any other error, or a write of zero bytes, throws
// with `what` in the message.
void writeAll(int fd, const std::string &data, const std::string &what)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failErrno("writing " + what);
        }
        done += static_cast<size_t>(n);
    }
}

// Reads in 64 KiB chunks until end of file and returns everything; an empty file gives "". EINTR
// is retried and any other error throws.
std::string readAll(int fd, const std::string &what)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            failErrno("reading " + what);
        }
        if (n == 0) {
            return out;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

// Takes a path of this machine, not of the appliance, so links are followed as usual.
std::string readHostFile(const std::string &path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        failErrno("cannot open " + path);
    }
    return readAll(fd.get(), path);
}

// O_NOFOLLOW refuses a link as the last component. The mode applies only when the file is created,
// and under the umask; an existing file is truncated and keeps its mode.
void writeHostFile(const std::string &path, const std::string &content, mode_t mode)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        failErrno("cannot create " + path);
    }
    writeAll(fd.get(), content, path);
}

// Used for host paths only. Empty data is passed as null, and the error text names the type, or
// "(bind)" when there is none.
void mountOrFail(const char *source, const std::string &target, const char *type, unsigned long flags,
                 const std::string &data)
{
    if (::mount(source, target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0) {
        failErrno(std::string("mount ") + (type ? type : "(bind)") + " " + (source ? source : "") + " on " +
                  target + (data.empty() ? "" : " (" + data + ")"));
    }
}

// Splits "a/b/c" into its components; ".." stays, RESOLVE_IN_ROOT keeps it inside.
std::vector<std::string> components(const std::string &rel)
{
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < rel.size()) {
        size_t j = rel.find('/', i);
        if (j == std::string::npos) {
            j = rel.size();
        }
        // Empty components (from "//" or a leading or trailing slash) and "." are dropped, so
        // "/a//./b/" gives {"a", "b"}.
        if (j > i && rel.compare(i, j - i, ".") != 0) {
            parts.push_back(rel.substr(i, j - i));
        }
        // Skips the slash. On the last component j equals the size, so i moves past the end and
        // the loop stops.
        i = j + 1;
    }
    return parts;
}

// The folder under base that holds rel's last component (made with its
// parents when asked; an empty descriptor when missing and not made), and
// that component.
std::pair<UniqueFd, std::string> parentAt(int base, const std::string &rel, bool make, const std::string &shown)
{
    std::vector<std::string> parts = components(rel);
    if (parts.empty()) {
        fail("'" + shown + "' has no last component");
    }
    std::string leaf = parts.back();
    parts.pop_back();
    std::string dir;
    // Starts from base itself, because an empty rel opens "."; a rel with a single component
    // therefore returns a descriptor for base.
    UniqueFd fd(openat2At(base, "", O_PATH | O_DIRECTORY));
    for (const auto &p : parts) {
        // dir grows one component per step: for "a/b/c" the loop visits "a", then "a/b", and "c"
        // is the leaf.
        dir += (dir.empty() ? "" : "/") + p;
        // Makes one level in the folder opened on the previous step. EEXIST is accepted, so a
        // non-folder of that name gets through here and fails at the O_DIRECTORY open below.
        if (make && mkdirat(fd.get(), p.c_str(), 0755) != 0 && errno != EEXIST) {
            failErrno("cannot make folder '" + dir + "' for " + shown);
        }
        // Reopens the whole prefix from base rather than from the previous descriptor, so each
        // step is resolved again within the root.
        fd.reset(openat2At(base, dir, O_PATH | O_DIRECTORY));
        if (!fd) {
            // Without make, a missing folder yields an empty descriptor, which exists() and
            // remove() take to mean absent.
            if (!make) {
                return {UniqueFd(), leaf};
            }
            failErrno("cannot open folder '" + dir + "' for " + shown);
        }
    }
    return {std::move(fd), leaf};
}

// Runs a tool of this machine (mkfs) on files of the work folder.
void runHostTool(const std::vector<std::string> &argv, const std::string &logPath)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    auto faDone = ScopeExit([&] { posix_spawn_file_actions_destroy(&fa); });
    // stdin comes from /dev/null, and stdout and stderr both go to logPath, which is read back
    // only on failure.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char *> args;
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawn does no PATH search, so argv[0] must be a full path such as "/sbin/mkfs.ext4".
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    if (rc != 0) {
        fail("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal or a nonzero exit throws, quoting the tool's log; if the log cannot be read, the
    // message goes without it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string log;
        try {
            log = readHostFile(logPath);
        } catch (const std::exception &) {
        }
        fail(argv[0] + " failed (status " + std::to_string(status) + "): " + log);
    }
}

// What the children of a run report through the status pipe.
struct ChildReport {
    int kind;  // kStatus or kSetupError
    int value; // wait status, or errno
    // Every record has the same size, 168 bytes with the two ints. That is below PIPE_BUF, so each
    // report lands in the pipe in one piece and spawn can read whole records.
    char what[160];
};
// The kinds of ChildReport; spawn fails on a kSetupError and takes the worker's wait status from a
// kStatus.
constexpr int kStatus = 1;
constexpr int kSetupError = 2;

// Allocates nothing and calls only write(), so forked children can use it. The text is cut to 159
// bytes and stays NUL-terminated because r starts zeroed, and a failed write is ignored.
void report(int fd, int kind, int value, const char *what)
{
    ChildReport r{};
    r.kind = kind;
    r.value = value;
    if (what) {
        size_t n = std::strlen(what);
        if (n >= sizeof r.what) {
            n = sizeof r.what - 1;
        }
        std::memcpy(r.what, what, n);
    }
    ssize_t ignored = ::write(fd, &r, sizeof r);
    (void)ignored;
}

// Sends the current errno with `what`, then leaves through _exit(127), which skips the exit
// handlers and stdio buffers inherited from the test process.
[[noreturn]] void setupError(int fd, const char *what)
{
    report(fd, kSetupError, errno, what);
    _exit(127);
}

// A bare write for messages after a failed exec, where the standard streams of the test process
// must not be used.
void writeRaw(int fd, const char *text)
{
    ssize_t ignored = ::write(fd, text, std::strlen(text));
    (void)ignored;
}

// Everything a run's children need, made before the fork.
struct Launch {
    // The write end of the status pipe; each of the three child levels reports through it.
    int statusFd = -1;
    int ipcFd = -1;
    // childMain compares its parent with this to notice that the test process died before
    // PR_SET_PDEATHSIG took effect.
    pid_t testPid = 0;
    // Host paths filled in by spawn; initMain mounts on them before it enters the root.
    std::string procDir, kernelSrc, kernelDst, root, cwd;
    // run(): the program and where its standard streams go
    std::vector<std::string> candidates;  // paths to try for argv[0]
    // Pointers into strings owned by run(), which must stay alive until spawn returns.
    std::vector<char *> argv, envp;
    int in = -1, out = -1, err = -1;
    // call(): the function and the test's failures before it
    const std::function<int()> *fn = nullptr;
    int failuresBefore = 0;
};

// Counts the failed parts of the current gtest test, or returns 0 outside a test. The forked
// child's EXPECT failures never reach the parent's result, so workerMain compares this count
// against failuresBefore.
int currentFailures()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) {
        return 0;
    }
    const ::testing::TestResult *result = info->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) {
        if (result->GetTestPartResult(i).failed()) {
            ++failed;
        }
    }
    return failed;
}

// Runs inside the run's root and namespaces. It either calls the test's function or redirects the
// standard streams, resets signals and execs the program.
[[noreturn]] void workerMain(const Launch &l)
{
    // The working folder is taken inside the appliance, since initMain has already entered its
    // root.
    if (chdir(l.cwd.c_str()) != 0) {
        setupError(l.statusFd, "cannot change into the working folder inside the appliance");
    }
    if (l.fn) {
        // The forked test may hold a connection to the machine's syslog.
        closelog();
        int rc = 1;
        try {
            rc = (*l.fn)();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "sandbox: the function of call() threw: %s\n", e.what());
            rc = 1;
        } catch (...) {
            std::fprintf(stderr, "sandbox: the function of call() threw\n");
            rc = 1;
        }
        // A function that returned 0 but added a gtest failure in the child still exits 1, so
        // call() sees the failure.
        if (rc == 0 && currentFailures() > l.failuresBefore) {
            rc = 1;
        }
        // _exit skips stdio flushing, so whatever fn printed is flushed here first.
        std::fflush(nullptr);
        _exit(rc);
    }
    // The three descriptors are O_CLOEXEC in the parent; their dup2 copies on 0, 1 and 2 lack the
    // flag, so they survive the exec while the originals close.
    if (dup2(l.in, 0) < 0 || dup2(l.out, 1) < 0 || dup2(l.err, 2) < 0) {
        setupError(l.statusFd, "cannot redirect the standard streams");
    }
    // Whatever the test process left open stays out of the program.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored dispositions carry over across exec, so the ones inherited from
    // the test process are reset before the program starts.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            sigaction(sig, &dfl, nullptr);
        }
    }
    // Keeps the most telling error. For example, "/usr/sbin/x" missing (ENOENT), "/usr/bin/x" not
    // executable (EACCES) and "/sbin/x" missing reports EACCES, because once a non-ENOENT error is
    // kept, a later ENOENT does not replace it.
    int lastErr = ENOENT;
    for (const auto &path : l.candidates) {
        execve(path.c_str(), l.argv.data(), l.envp.data());
        if (errno != ENOENT || lastErr == ENOENT) {
            lastErr = errno;
        }
    }
    // fd 2 is the run's stderr file by now, so the reason shows up in RunResult::err, and the exit
    // status is 127.
    writeRaw(2, "sandbox: cannot execute ");
    writeRaw(2, l.argv[0]);
    writeRaw(2, ": ");
    writeRaw(2, std::strerror(lastErr));
    writeRaw(2, "\n");
    _exit(127);
}

// If fork fails, the report goes through the status pipe and the calling child exits. In the new
// process, `child` never returns: both functions passed here end in _exit.
pid_t forkInto(const Launch &l, const char *what, void (*child)(const Launch &))
{
    pid_t pid = fork();
    if (pid < 0) {
        setupError(l.statusFd, what);
    }
    if (pid == 0) {
        child(l);
    }
    return pid;
}

// PID 1 of the run's PID namespace: it makes the run's /proc, enters the
// root, starts the worker and reaps every orphan until the worker ends. Its
// own end takes down whatever the worker left running.
[[noreturn]] void initMain(const Launch &l)
{
    // If childMain dies, for example when spawn kills it, this process gets SIGKILL. As PID 1 of
    // the namespace, its death makes the kernel kill every other process in it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A proc mounted in the new PID namespace shows only the run's processes. The mount namespace
    // is the run's own, so the test process does not see this mount.
    if (mount("proc", l.procDir.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        setupError(l.statusFd, "cannot mount a fresh /proc in the appliance");
    }
    // Must come after the proc mount, or proc would cover it. Reads of /proc/sys/kernel then get
    // the appliance's kernel tmpfs, where writeVersionFiles put the hardware files.
    if (mount(l.kernelSrc.c_str(), l.kernelDst.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        setupError(l.statusFd, "cannot bind the appliance's kernel files over /proc/sys/kernel");
    }
    // Entered only after both mounts, because those use host paths.
    if (chroot(l.root.c_str()) != 0 || chdir("/") != 0) {
        setupError(l.statusFd, "cannot enter the appliance root");
    }
    pid_t worker = forkInto(l, "cannot fork the program's process", workerMain);
    int status = 0;
    for (;;) {
        int st = 0;
        // Waiting on -1 also reaps orphans reparented to this PID 1. The loop ends when the worker
        // is reaped, or on an error other than EINTR, such as ECHILD.
        pid_t pid = waitpid(-1, &st, 0);
        if (pid == worker) {
            status = st;
            break;
        }
        if (pid < 0 && errno != EINTR) {
            break;
        }
    }
    // If the loop ended without reaping the worker, status stays 0.
    report(l.statusFd, kStatus, status, nullptr);
    _exit(0);
}

// The first child of spawn. It joins the shared IPC namespace and unshares mount and PID
// namespaces; the PID unshare applies to its next child, which becomes PID 1.
[[noreturn]] void childMain(const Launch &l)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent other than the test process means the test died before PR_SET_PDEATHSIG was set, so
    // the run is abandoned.
    if (getppid() != l.testPid) {
        _exit(127);
    }
    if (setns(l.ipcFd, CLONE_NEWIPC) != 0) {
        setupError(l.statusFd, "cannot join the appliance's IPC namespace");
    }
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
        setupError(l.statusFd, "cannot make the run's mount and PID namespaces");
    }
    // Makes the run's copy of the mount tree private, so the proc and bind mounts made by init
    // stay out of the test process's namespace.
    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    pid_t init = forkInto(l, "cannot fork the run's init", initMain);
    int st = 0;
    while (waitpid(init, &st, 0) < 0 && errno == EINTR) {
    }
    // The exit code here is not used; the worker's status reaches spawn through the pipe.
    _exit(0);
}

// Checks the 16 characters at `at` against the pattern: 'A' for an uppercase letter, 'a' for a
// lowercase letter, '0' for a digit. Position 4, the first day digit, may also be a blank, so "Jan
// 5 03:04:05 " matches.
bool isTimestamp(const std::string &s, size_t at)
{
    // "Mmm dd hh:mm:ss " as the classic syslog header has it
    static const char pattern[] = "Aaa 00 00:00:00 ";
    if (s.size() < at + sizeof pattern - 1) {
        return false;
    }
    for (size_t i = 0; i + 1 < sizeof pattern; ++i) {
        char c = s[at + i];
        switch (pattern[i]) {
        case 'A':
            if (c < 'A' || c > 'Z') return false;
            break;
        case 'a':
            if (c < 'a' || c > 'z') return false;
            break;
        case '0':
            if (!(c >= '0' && c <= '9') && !(i == 4 && c == ' ')) return false;
            break;
        default:
            if (c != pattern[i]) return false;
        }
    }
    return true;
}

// One datagram of "/dev/log": "<PRI>Mmm dd hh:mm:ss ident[pid]: text".
SyslogLine parseSyslogDatagram(const std::string &raw)
{
    // Used when the datagram has no "<PRI>" prefix.
    SyslogLine line{LOG_USER, LOG_NOTICE, "", "", 0};
    std::string s = raw;
    // Trailing NULs are dropped, then at most one trailing newline.
    while (!s.empty() && s.back() == '\0') {
        s.pop_back();
    }
    if (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
    size_t pos = 0;
    if (s.size() > 2 && s[0] == '<') {
        size_t close = s.find('>');
        // Accepts one to three digits between '<' and '>'.
        if (close != std::string::npos && close > 1 && close <= 4) {
            int pri = std::atoi(s.substr(1, close - 1).c_str());
            // For example "<38>" gives facility 32 (LOG_AUTH, kept shifted as in the LOG_ macros)
            // and severity 6 (LOG_INFO).
            line.facility = pri & LOG_FACMASK;
            line.severity = pri & LOG_PRIMASK;
            pos = close + 1;
        }
    }
    if (isTimestamp(s, pos)) {
        // 16 is the length of the pattern without its NUL.
        pos += 16;
    }
    size_t colon = s.find(':', pos);
    size_t bracket = s.find('[', pos);
    // Ident with pid: "sshd[12]: hi" gives ident "sshd", pid 12 and text "hi". A '[' that comes
    // after the first colon belongs to the text.
    if (bracket != std::string::npos && (colon == std::string::npos || bracket < colon)) {
        size_t end = s.find("]:", bracket);
        if (end != std::string::npos) {
            line.ident = s.substr(pos, bracket - pos);
            line.pid = std::atoi(s.substr(bracket + 1, end - bracket - 1).c_str());
            pos = end + 2;
        }
    } else if (colon != std::string::npos && s.find(' ', pos) > colon) {
        line.ident = s.substr(pos, colon - pos);
        pos = colon + 1;
    }
    // One blank after the ident is dropped, and only when an ident was found.
    if (!line.ident.empty() && pos < s.size() && s[pos] == ' ') {
        ++pos;
    }
    line.text = s.substr(pos);
    return line;
}

}  // namespace

// The outcome of the first call is cached under the mutex, and later calls return it without
// trying again; an empty string means this process has its own private mount namespace.
std::string isolateMounts()
{
    static std::mutex mutex;
    static bool tried = false;
    static std::string error;
    std::lock_guard<std::mutex> lock(mutex);
    if (!tried) {
        tried = true;
        error = isolateNow();
    }
    return error;
}

// One image bound to a loop node; an empty fsType means a raw image with no file system.
struct LoopDevice {
    std::string image;
    std::string fsType;
    UniqueFd fd;  // held so that auto-clear keeps the loop bound while the appliance lives
};

struct Appliance::Impl {
    Options options;
    std::string work;        // the private folder on this machine's /tmp
    // Tells the destructor which mounts it must undo after a partial setUp.
    bool workMounted = false;
    std::string root;        // the overlay
    bool rootMounted = false;
    std::string kernel;      // the tmpfs bound over /proc/sys/kernel in every run
    std::string files;       // standard streams of the runs
    // O_PATH handles from which every path inside the appliance is resolved.
    UniqueFd rootFd, kernelFd, ipcFd, logFd;
    // Keyed by the node's path inside the appliance, such as "/dev/loop7".
    std::map<std::string, LoopDevice> loops;
    // Every datagram received since the appliance was made; drainSyslog only appends to it.
    std::vector<SyslogLine> lines;
    // One datagram at a time, in a buffer kept for the appliance's life: it
    // is drained after every run and at every wake-up while one lasts.
    std::vector<char> datagram = std::vector<char>(256 * 1024);
    // Shared by newFile and addLoopDevice, so file names never repeat within one appliance.
    unsigned counter = 0;

    ~Impl();

    // The folder a path inside the appliance starts from, and the rest.
    std::pair<int, std::string> locate(const std::string &inside) const
    {
        // Rejects empty and relative paths, and any path holding a NUL.
        if (inside.empty() || inside[0] != '/' || inside.find('\0') != std::string::npos) {
            fail("not an absolute path inside the appliance: '" + inside + "'");
        }
        size_t n = std::strlen(kKernelDir);
        // "/proc/sys/kernel/ovri_hw_version" gives (kernelFd, "ovri_hw_version"), and
        // "/proc/sys/kernel" gives (kernelFd, ""); "/proc/sys/kernelx" falls through to the root.
        if (inside.compare(0, n, kKernelDir) == 0 && (inside.size() == n || inside[n] == '/')) {
            return {kernelFd.get(), inside.substr(std::min(inside.size(), n + 1))};
        }
        // Other paths lose their leading '/' and resolve under the overlay.
        return {rootFd.get(), inside.substr(1)};
    }

    // Opens a path inside; symbolic links resolve within the appliance,
    // never into this machine.
    int open(const std::string &inside, int flags, mode_t mode = 0) const
    {
        auto [base, rel] = locate(inside);
        return openat2At(base, rel, static_cast<uint64_t>(flags), mode);
    }

    // The folder that holds a path's last component, and that component.
    std::pair<UniqueFd, std::string> parent(const std::string &inside, bool make) const
    {
        auto [base, rel] = locate(inside);
        return parentAt(base, rel, make, inside);
    }

    void makeDirs(const std::string &inside, mode_t mode)
    {
        // Makes missing parents with mode 0755 and the last folder with mode, under the umask. An
        // existing folder is accepted and left unchanged.
        auto [dir, leaf] = parent(inside, true);
        if (mkdirat(dir.get(), leaf.c_str(), mode) != 0 && errno != EEXIST) {
            failErrno("cannot make folder " + inside);
        }
    }

    void write(const std::string &inside, const std::string &content, mode_t mode, uid_t uid, gid_t gid)
    {
        // Called only to make the parent folders; the descriptor it returns is dropped.
        parent(inside, true);
        UniqueFd fd(open(inside, O_WRONLY | O_CREAT | O_TRUNC, mode));
        if (!fd) {
            failErrno("cannot write " + inside);
        }
        writeAll(fd.get(), content, inside);
        // Explicit, because the mode given to O_CREAT is masked by the umask and is not applied to
        // a file that already exists.
        if (fchmod(fd.get(), mode) != 0 || fchown(fd.get(), uid, gid) != 0) {
            failErrno("cannot set the mode and owner of " + inside);
        }
    }

    // Removes recursively without following links, so a link is unlinked rather than its target. A
    // missing entry is not an error.
    void removeAt(int dirfd, const std::string &name, const std::string &shown)
    {
        struct stat st;
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                return;
            }
            failErrno("cannot look at " + shown);
        }
        if (S_ISDIR(st.st_mode)) {
            int fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                failErrno("cannot open " + shown);
            }
            std::unique_ptr<DIR, ovri::DirCloser> d(fdopendir(fd));
            if (!d) {
                ::close(fd);
                failErrno("cannot list " + shown);
            }
            // Names are collected first and removed afterwards, so the folder is not read while
            // its entries change.
            std::vector<std::string> names;
            while (struct dirent *e = readdir(d.get())) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                    names.push_back(e->d_name);
                }
            }
            for (const auto &n : names) {
                removeAt(::dirfd(d.get()), n, shown + "/" + n);
            }
            if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) {
                failErrno("cannot remove " + shown);
            }
        } else if (unlinkat(dirfd, name.c_str(), 0) != 0) {
            failErrno("cannot remove " + shown);
        }
    }

    // Mounts onto a folder inside, found without following links out of
    // the appliance.
    void mountInside(const char *source, const std::string &inside, const char *type, unsigned long flags,
                     const std::string &data)
    {
        // The mount point is made if missing. Mounting through /proc/self/fd/N targets exactly the
        // folder that was opened with RESOLVE_IN_ROOT, so a link in the path cannot move the mount
        // out onto this machine.
        makeDirs(inside, 0755);
        UniqueFd dir(open(inside, O_PATH | O_DIRECTORY));
        if (!dir) {
            failErrno("cannot open mount point " + inside);
        }
        std::string target = "/proc/self/fd/" + std::to_string(dir.get());
        if (::mount(source, target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0) {
            failErrno(std::string("mount ") + (type ? type : "") + " " + (source ? source : "") + " on " +
                      inside + (data.empty() ? "" : " (" + data + ")"));
        }
    }

    // The programs under test live in this project's trees, which may lie
    // where the appliance has folders of its own (a clone under /tmp) or on
    // another file system than "/", which the overlay does not show: they
    // are bound in, read-only, at the same paths. A case that later mounts
    // over a folder holding them (a tiny "/tmp") has them bound again on
    // top, or a test could no longer start its own program inside.
    void bindTreesUnder(const std::string &mountPoint)
    {
        // Keeps "/" from turning into "//" as a prefix.
        const std::string prefix = mountPoint == "/" ? "/" : mountPoint + "/";
        for (const std::string tree : {OVRI_SOURCE_DIR, OVRI_BINARY_DIR}) {
            // A tree is rebound if it is the mount point or lies under it, such as
            // "/tmp/clone/build" for a mount on "/tmp".
            if (tree != mountPoint && tree.rfind(prefix, 0) != 0) {
                continue;
            }
            // The source is a path in the test process's namespace, so the real tree is bound.
            // Read-only needs a second remount, because a bind mount ignores MS_RDONLY on the
            // first call.
            mountInside(tree.c_str(), tree, nullptr, MS_BIND | MS_REC, "");
            mountInside(tree.c_str(), tree, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, "");
        }
    }

    // Receives without blocking until the socket is empty, one parsed line per datagram. Longer
    // datagrams are cut to the buffer's size, and any error other than EINTR ends the drain.
    void drainSyslog()
    {
        if (!logFd) {
            return;
        }
        for (;;) {
            ssize_t n = recv(logFd.get(), datagram.data(), datagram.size(), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return;
            }
            lines.push_back(parseSyslogDatagram(std::string(datagram.data(), static_cast<size_t>(n))));
        }
    }

    // A fresh name in the work folder (the runs' streams by default).
    std::string newFile(const std::string &stem, const std::string &dir = "")
    {
        // newFile("stdout") with counter at 4 gives files + "/stdout.5".
        return (dir.empty() ? files : dir) + "/" + stem + "." + std::to_string(++counter);
    }

    int spawn(Launch &l, const RunOptions &options);
    void setUp();
    // Throws for a node that addLoopDevice did not make.
    const LoopDevice &loop(const std::string &devInside) const
    {
        auto it = loops.find(devInside);
        if (it == loops.end()) {
            fail("no loop device at " + devInside);
        }
        return it->second;
    }

private:
    // The steps of setUp, in its order.
    void requireAloneAsRoot();
    void makeWorkFolder();
    void mountRoot();
    void mountOwnFolders();
    void makeDev();
    void openSyslog();
    void shapeVolumeAndInitrd();
    void bindProjectTrees();
    void writeVersionFiles();
    void makeIpcNamespace();
    void installStandIns();
};

// Descriptors are closed first, then the overlay is detached and the loops are cleared. The work
// tmpfs is unmounted next, which leaves the mkdtemp folder empty for rmdir.
Appliance::Impl::~Impl()
{
    logFd.reset();
    rootFd.reset();
    kernelFd.reset();
    ipcFd.reset();
    // One lazy unmount takes the overlay with every mount below it; no
    // process of ours still uses them, so they are released right here.
    if (rootMounted) {
        umount2(root.c_str(), MNT_DETACH);
    }
    for (auto &[dev, loop] : loops) {
        if (loop.fd) {
            ioctl(loop.fd.get(), LOOP_CLR_FD, 0);
        }
        loop.fd.reset();
    }
    if (workMounted) {
        umount2(work.c_str(), MNT_DETACH);
    }
    if (!work.empty()) {
        rmdir(work.c_str());
    }
}

// The order matters: the work folder before the overlay, the overlay before anything mounted
// inside it, and /dev before the syslog socket placed in it. If a step throws, the constructor
// fails and ~Impl undoes whatever its flags record.
void Appliance::Impl::setUp()
{
    requireAloneAsRoot();
    makeWorkFolder();
    mountRoot();
    mountOwnFolders();
    makeDev();
    openSyslog();
    shapeVolumeAndInitrd();
    bindProjectTrees();
    writeVersionFiles();
    makeIpcNamespace();
    if (options.standIns) {
        installStandIns();
    }
}

// Mounts reach only a namespace of this process's own, and need root.
void Appliance::Impl::requireAloneAsRoot()
{
    // isolateMounts answers from its first call; euid is checked again for this appliance.
    std::string why = isolateMounts();
    if (!why.empty()) {
        fail(why);
    }
    if (geteuid() != 0) {
        fail("the appliance sandbox needs root (mounts, namespaces, loop devices); euid is " +
             std::to_string(geteuid()));
    }
}

// A private tmpfs under this machine's /tmp holds the layers, the kernel
// folder, the runs' streams and the images.
void Appliance::Impl::makeWorkFolder()
{
    char tmpl[] = "/tmp/ovri-sandbox.XXXXXX";
    if (!mkdtemp(tmpl)) {
        failErrno("cannot make a work folder under /tmp");
    }
    work = tmpl;
    // The tmpfs sits on the mkdtemp folder but exists only in this process's private namespace.
    mountOrFail("tmpfs", work, "tmpfs", MS_NOSUID, "mode=0700");
    workMounted = true;
    root = work + "/root";
    kernel = work + "/kernel";
    files = work + "/files";
    for (const char *d : {"/upper", "/overlay-work", "/root", "/kernel", "/files", "/mnt", "/images"}) {
        if (mkdir((work + d).c_str(), 0700) != 0) {
            failErrno("cannot make " + work + d);
        }
    }
}

// The appliance's root: this machine's "/" under an upper layer of its own,
// and the tmpfs that stands for /proc/sys/kernel.
void Appliance::Impl::mountRoot()
{
    // The merged root takes the upper layer's mode: an appliance's "/" is
    // 0755, so processes that dropped root still reach "/dev/log".
    for (const std::string &d : {root, work + "/upper"}) {
        if (chmod(d.c_str(), 0755) != 0) {
            failErrno("chmod " + d);
        }
    }
    // The machine's root is the read-only lower layer, and every write lands in the upper layer in
    // the work tmpfs.
    mountOrFail("overlay", root, "overlay", 0,
                "lowerdir=/,upperdir=" + work + "/upper,workdir=" + work + "/overlay-work");
    rootMounted = true;
    rootFd.reset(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The kernel tmpfs is 1 MiB, and nothing on it can run or act as a device.
    mountOrFail("tmpfs", kernel, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=1m");
    kernelFd.reset(::open(kernel.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd || !kernelFd) {
        failErrno("cannot open the appliance root");
    }
}

// What the appliance writes at run time stays in tmpfs folders of its own.
void Appliance::Impl::mountOwnFolders()
{
    // /tmp gets the sticky mode 1777, as on a usual system.
    mountInside("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    mountInside("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    mountInside("tmpfs", "/var/log", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
}

// An own /dev with only the nodes and links a program expects.
void Appliance::Impl::makeDev()
{
    // The fresh tmpfs hides this machine's /dev, so only the nodes below exist.
    mountInside("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755");
    struct Node {
        const char *name;
        unsigned major, minor;
    };
    // These are the major and minor numbers Linux gives to these character devices.
    for (const Node &n : {Node{"null", 1, 3}, Node{"zero", 1, 5}, Node{"full", 1, 7}, Node{"random", 1, 8},
                          Node{"urandom", 1, 9}, Node{"tty", 5, 0}}) {
        std::string path = std::string("/dev/") + n.name;
        UniqueFd dev(open("/dev", O_PATH | O_DIRECTORY));
        if (mknodat(dev.get(), n.name, S_IFCHR | 0666, makedev(n.major, n.minor)) != 0) {
            failErrno("cannot make " + path + " in the appliance's own /dev");
        }
    }
    for (const auto &[target, name] : std::initializer_list<std::pair<const char *, const char *>>{
             {"/proc/self/fd", "/dev/fd"},
             {"/proc/self/fd/0", "/dev/stdin"},
             {"/proc/self/fd/1", "/dev/stdout"},
             {"/proc/self/fd/2", "/dev/stderr"}}) {
        // /dev exists at this point, so make is false.
        auto [dir, leaf] = parent(name, false);
        if (symlinkat(target, dir.get(), leaf.c_str()) != 0) {
            failErrno(std::string("cannot make ") + name);
        }
    }
    // Mounted after /dev, since it lies inside it.
    mountInside("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
}

// The system log: a datagram socket at "/dev/log", read by this process.
void Appliance::Impl::openSyslog()
{
    // Non-blocking, so drainSyslog stops as soon as the socket is empty.
    logFd.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!logFd) {
        failErrno("cannot make the syslog socket");
    }
    // A large buffer holds bursts between drains; the kernel limits it to its own maximum.
    int rcvbuf = 4 << 20;
    setsockopt(logFd.get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The host path of the appliance's /dev/log; runs see the socket there because their mount
    // namespaces are copied from this one.
    std::string logPath = root + "/dev/log";
    // sun_path holds 108 bytes on Linux, and a path like "/tmp/ovri-sandbox.XXXXXX/root/dev/log"
    // takes 37.
    if (logPath.size() >= sizeof addr.sun_path) {
        fail("syslog socket path too long: " + logPath);
    }
    std::memcpy(addr.sun_path, logPath.c_str(), logPath.size() + 1);
    if (bind(logFd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        failErrno("cannot bind the syslog socket at " + logPath);
    }
    // Mode 0666 lets processes that dropped root send to the log too.
    if (chmod(logPath.c_str(), 0666) != 0) {
        failErrno("chmod " + logPath);
    }
}

// The overlay shows exactly what the options say, whatever this machine has.
void Appliance::Impl::shapeVolumeAndInitrd()
{
    {
        // Removing it through the overlay hides whatever this machine has at /volume1. Only a
        // volumeBytes above 0 brings back a folder, as a tmpfs of that size.
        auto [dir, leaf] = parent("/volume1", true);
        removeAt(dir.get(), leaf, "/volume1");
    }
    if (options.volumeBytes > 0) {
        mountInside("tmpfs", "/volume1", "tmpfs", MS_NOSUID | MS_NODEV,
                    "mode=0755,size=" + std::to_string(options.volumeBytes));
    }
    {
        // Likewise /initrd: it is absent unless options.initrd asks for an empty folder.
        auto [dir, leaf] = parent("/initrd", true);
        removeAt(dir.get(), leaf, "/initrd");
    }
    if (options.initrd) {
        makeDirs("/initrd", 0755);
    }
}

// The project's trees, as on this machine, and the stand-ins that
// programs preload.
void Appliance::Impl::bindProjectTrees()
{
    // Both trees are absolute paths and so lie under "/", and both are bound.
    bindTreesUnder("/");
    // LD_PRELOAD splits its list at blanks, and a clone's own path may hold
    // one: programs in the appliance preload the stand-ins by these names.
    for (const auto &[inside, built] : {std::pair{kHwStandinLib, OVRI_HW_STANDIN},
                                        std::pair{kProgressRecorderLib, OVRI_PROGRESS_RECORDER},
                                        std::pair{kCallWrapperLib, OVRI_CALL_WRAPPER}}) {
        // Links with short names point at the build's paths, which resolve inside only where the
        // project's trees are bound.
        auto [dir, leaf] = parent(inside, true);
        if (symlinkat(built, dir.get(), leaf.c_str()) != 0) {
            failErrno(std::string("cannot make the link ") + inside);
        }
    }
}

// The system's version and model, and what the kernel tells of the hardware.
void Appliance::Impl::writeVersionFiles()
{
    // These writes land in the overlay's upper layer, so this machine's own files stay untouched.
    write("/etc.defaults/VERSION",
          "majorversion=\"7\"\n"
          "minorversion=\"1\"\n"
          "productversion=\"7.1\"\n"
          "buildphase=\"3\"\n"
          "buildnumber=\"42218\"\n",
          0644, 0, 0);
    write("/etc.defaults/ovriinfo.conf",
          "unique=\"ovri_x86_64_ds0000\"\n"
          "os_name=\"QOR\"\n"
          "supportraid=\"yes\"\n"
          "minibox=\"no\"\n"
          "supportuart2=\"no\"\n"
          "support_dual_head=\"no\"\n"
          "support_emmc_boot=\"no\"\n"
          "support_ha=\"no\"\n",
          0644, 0, 0);
    write("/etc/ovriinfo.conf",
          "unique=\"ovri_x86_64_ds0000\"\n"
          "runha=\"no\"\n",
          0644, 0, 0);
    // Written on the kernel tmpfs, so runs read them under /proc/sys/kernel through initMain's
    // bind.
    writeHostFile(kernel + "/ovri_hw_version", options.hwVersion + "\n", 0644);
    writeHostFile(kernel + "/ovri_install_flag", options.installFlag + "\n", 0644);
}

// One IPC namespace for all runs: a helper makes it and lives until
// its namespace file is open here.
void Appliance::Impl::makeIpcNamespace()
{
    // `ready` tells the parent that the helper has unshared its IPC namespace. `release` keeps the
    // helper alive until the parent has opened /proc/PID/ns/ipc; the namespace then lives on for
    // as long as ipcFd stays open.
    int ready[2], release[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        failErrno("pipe2");
    }
    UniqueFd readyR(ready[0]), readyW(ready[1]);
    if (pipe2(release, O_CLOEXEC) != 0) {
        failErrno("pipe2");
    }
    UniqueFd releaseR(release[0]), releaseW(release[1]);
    pid_t helper = fork();
    if (helper < 0) {
        failErrno("fork");
    }
    if (helper == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (unshare(CLONE_NEWIPC) != 0) {
            _exit(1);
        }
        char c = 'x';
        if (::write(readyW.get(), &c, 1) != 1) {
            _exit(1);
        }
        ::close(releaseW.get());
        while (::read(releaseR.get(), &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    // With the parent's unused ends closed, a helper that dies before writing gives a read of 0
    // instead of a hang.
    readyW.reset();
    releaseR.reset();
    char c;
    ssize_t got;
    while ((got = ::read(readyR.get(), &c, 1)) < 0 && errno == EINTR) {
    }
    if (got == 1) {
        ipcFd.reset(::open(("/proc/" + std::to_string(helper) + "/ns/ipc").c_str(), O_RDONLY | O_CLOEXEC));
    }
    // Saved before releaseW.reset() and waitpid can overwrite errno.
    int openErr = errno;
    releaseW.reset();
    int st;
    while (waitpid(helper, &st, 0) < 0 && errno == EINTR) {
    }
    if (!ipcFd) {
        // If the helper never signalled, there is no errno from it, and the failure is reported as
        // EPERM.
        errno = got == 1 ? openErr : EPERM;
        failErrno("cannot make the appliance's IPC namespace");
    }
}

void Appliance::Impl::installStandIns()
{
#ifndef OVRI_STANDINS_DIR
    fail("built without OVRI_STANDINS_DIR: no stand-ins to install");
#else
    const std::string dir = OVRI_STANDINS_DIR;
    auto install = [&](const std::string &script, const std::string &inside) {
        auto [d, leaf] = parent(inside, true);
        removeAt(d.get(), leaf, inside);
        write(inside, readHostFile(dir + "/" + script), 0755, 0, 0);
    };
    // The machine's own cksum stays beside the stand-in, which hands every
    // other use on to it.
    {
        UniqueFd machine(open("/usr/bin/cksum", O_RDONLY));
        if (!machine) {
            failErrno("this machine has no /usr/bin/cksum to keep beside the stand-in");
        }
        write("/usr/bin/cksum.machine", readAll(machine.get(), "/usr/bin/cksum"), 0755, 0, 0);
    }
    write("/usr/bin/cksum", readHostFile(OVRI_CKSUM_STANDIN), 0755, 0, 0);
    install("sfdisk", "/sbin/sfdisk");
    for (const char *name : {"insmod", "rmmod", "poweroff"}) {
        // One record-call script serves all three names.
        install("record-call", std::string("/sbin/") + name);
    }
    makeDirs("/etc/standins", 0755);
    makeDirs("/etc/standins/sfdisk", 0755);
    makeDirs("/var/log/standins", 0755);
#endif
}

// Builds a three-level process tree: childMain, then init as PID 1, then the worker. Until the
// child exits, it polls the child's pidfd and the syslog socket, runs onTick and applies the
// timeout; it then reads the status pipe and returns the worker's wait status.
int Appliance::Impl::spawn(Launch &l, const RunOptions &options)
{
    int sp[2];
    if (pipe2(sp, O_CLOEXEC) != 0) {
        failErrno("pipe2");
    }
    UniqueFd statusR(sp[0]), statusW(sp[1]);
    l.statusFd = statusW.get();
    l.ipcFd = ipcFd.get();
    l.testPid = getpid();
    l.procDir = root + "/proc";
    l.kernelSrc = kernel;
    l.kernelDst = root + kKernelDir;
    l.root = root;
    l.cwd = options.cwd;
    if (l.fn) {
        // Taken in the parent, so failures the test had before call() do not count against fn.
        l.failuresBefore = currentFailures();
    }
    // Flushes stdio before the fork, so buffered output is not written twice, by parent and child.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        failErrno("fork");
    }
    if (child == 0) {
        childMain(l);
    }
    // Once the parent's write end is closed, only the children hold the pipe open; the reads at
    // the end reach end of file after all of them have exited.
    statusW.reset();
    // Whatever happens here, the run's processes do not outlive the call.
    bool reaped = false;
    // If anything throws, onTick included, the child is killed. Its death triggers
    // PR_SET_PDEATHSIG in init, which takes down the whole PID namespace.
    auto reap = ScopeExit([&] {
        if (!reaped) {
            kill(child, SIGKILL);
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    });
    // The pidfd becomes readable when the child exits, so one poll waits for both the exit and log
    // datagrams.
    UniqueFd pidFd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    if (!pidFd) {
        failErrno("pidfd_open");
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto nextTick = start + std::chrono::milliseconds(options.tickMs);
    bool killed = false;
    for (;;) {
        // -1 makes poll wait with no limit when there is neither a tick nor a timeout.
        int timeout = -1;
        auto now = Clock::now();
        if (options.onTick) {
            // Time left until the next tick, clamped at 0 when the tick is already late.
            timeout = static_cast<int>(
                std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now).count()));
        }
        // With timeoutSeconds 5 and tickMs 100, poll waits at most 100 ms at a time. After 5 s,
        // SIGKILL is sent once, and the loop goes on until the pidfd reports the exit.
        if (options.timeoutSeconds > 0 && !killed) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            start + std::chrono::seconds(options.timeoutSeconds) - now)
                            .count();
            if (left <= 0) {
                kill(child, SIGKILL);
                killed = true;
            } else if (timeout < 0 || left < timeout) {
                timeout = static_cast<int>(left);
            }
        }
        struct pollfd fds[2] = {{pidFd.get(), POLLIN, 0}, {logFd.get(), POLLIN, 0}};
        int n = poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) {
            failErrno("poll");
        }
        // Draining during the run keeps the socket's buffer from filling while the program logs.
        if (n > 0 && (fds[1].revents & POLLIN)) {
            drainSyslog();
        }
        // onTick runs at most once per wake-up, and the next tick is counted from when it returns.
        if (options.onTick && Clock::now() >= nextTick) {
            options.onTick();
            nextTick = Clock::now() + std::chrono::milliseconds(options.tickMs);
        }
        // On the wake-up that sees the exit, the log is drained and the tick is run before the
        // loop ends.
        if (n > 0 && (fds[0].revents & POLLIN)) {
            break;
        }
    }
    // The pidfd only reports the exit; the child still has to be reaped here.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    // Picks up datagrams sent just before the run ended.
    drainSyslog();
    ChildReport r{};
    int status = -1;
    // Reads whole records until end of file. A setup error from any level throws with that child's
    // errno and text, and a kStatus gives the worker's wait status.
    while (::read(statusR.get(), &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
        if (r.kind == kSetupError) {
            errno = r.value;
            failErrno(r.what);
        }
        if (r.kind == kStatus) {
            status = r.value;
        }
    }
    // W_EXITCODE(0, SIGKILL) is status 9, so WIFSIGNALED holds and WTERMSIG gives 9.
    if (status == -1) {
        // The run was killed before its init could tell (a timeout).
        return W_EXITCODE(0, SIGKILL);
    }
    return status;
}

Appliance::Appliance(const Options &options) : impl_(std::make_unique<Impl>())
{
    impl_->options = options;
    impl_->setUp();
}

Appliance::~Appliance() = default;

std::string Appliance::hostPath(const std::string &inside) const
{
    auto [base, rel] = impl_->locate(inside);
    // Kernel paths map into the kernel tmpfs; any other path is plain concatenation, so
    // "/dev/loop7" becomes root + "/dev/loop7" with no link resolved.
    if (base == impl_->kernelFd.get()) {
        return impl_->kernel + (rel.empty() ? "" : "/" + rel);
    }
    return impl_->root + inside;
}

void Appliance::writeFile(const std::string &inside, const std::string &content, mode_t mode, uid_t uid,
                          gid_t gid)
{
    impl_->write(inside, content, mode, uid, gid);
}

std::string Appliance::readFile(const std::string &inside) const
{
    UniqueFd fd(impl_->open(inside, O_RDONLY));
    if (!fd) {
        failErrno("cannot read " + inside);
    }
    return readAll(fd.get(), inside);
}

bool Appliance::exists(const std::string &inside) const
{
    auto [dir, leaf] = impl_->parent(inside, false);
    struct stat st;
    // Does not follow a final link, so a dangling link counts as existing; a missing parent folder
    // gives false.
    return dir && fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void Appliance::makeDir(const std::string &inside, mode_t mode, uid_t uid, gid_t gid)
{
    // An existing folder also gets the mode and owner given here.
    impl_->makeDirs(inside, mode);
    UniqueFd fd(impl_->open(inside, O_RDONLY | O_DIRECTORY));
    if (!fd || fchmod(fd.get(), mode) != 0 || fchown(fd.get(), uid, gid) != 0) {
        failErrno("cannot set the mode and owner of " + inside);
    }
}

void Appliance::symlink(const std::string &target, const std::string &inside)
{
    auto [dir, leaf] = impl_->parent(inside, true);
    // The target is stored as given and is not checked.
    if (symlinkat(target.c_str(), dir.get(), leaf.c_str()) != 0) {
        failErrno("cannot make the link " + inside);
    }
}

void Appliance::remove(const std::string &inside)
{
    // A missing parent means there is nothing to remove.
    auto [dir, leaf] = impl_->parent(inside, false);
    if (dir) {
        impl_->removeAt(dir.get(), leaf, inside);
    }
}

void Appliance::copyIn(const std::string &hostFile, const std::string &inside, mode_t mode)
{
    // The whole host file is read into memory and written owned by root.
    impl_->write(inside, readHostFile(hostFile), mode, 0, 0);
}

std::string Appliance::addLoopDevice(const std::string &devInside, uint64_t bytes, const std::string &fsType)
{
    if (devInside.rfind("/dev/", 0) != 0) {
        fail("loop device nodes belong in /dev: " + devInside);
    }
    if (impl_->loops.count(devInside)) {
        fail("a loop device already sits at " + devInside);
    }
    // The type becomes part of "/sbin/mkfs.<type>", so only lowercase letters and digits are
    // accepted. An empty type means a raw image with no mkfs.
    for (char ch : fsType) {
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))) {
            fail("unknown file system type '" + fsType + "'");
        }
    }
    std::string image = impl_->work + "/images/" + std::to_string(++impl_->counter) + ".img";
    UniqueFd img(::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // ftruncate gives the image its full length without writing any data.
    if (!img || ftruncate(img.get(), static_cast<off_t>(bytes)) != 0) {
        failErrno("cannot make the image " + image);
    }
    if (!fsType.empty()) {
        // Runs this machine's mkfs on the image, with the tool's output in a fresh file under the
        // work folder.
        runHostTool({"/sbin/mkfs." + fsType, "-q", "-F", image}, impl_->newFile("mkfs"));
    }
    UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!control) {
        failErrno("cannot open /dev/loop-control");
    }
    auto [devDir, leaf] = impl_->parent(devInside, true);
    // Another process may take the free device between the question and
    // the binding; then ask again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Returns the number of a free loop device, which the kernel creates if none is free.
        int number = ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            failErrno("LOOP_CTL_GET_FREE");
        }
        std::string sysDev = "/sys/block/loop" + std::to_string(number) + "/dev";
        unsigned major = 0, minor = 0;
        std::string majMin = readHostFile(sysDev);
        // The sysfs file holds "major:minor", such as "7:3", which gives major 7 and minor 3.
        if (std::sscanf(majMin.c_str(), "%u:%u", &major, &minor) != 2) {
            fail("cannot read " + sysDev);
        }
        // Removes any node left by an earlier attempt; an error here is ignored.
        unlinkat(devDir.get(), leaf.c_str(), 0);
        if (mknodat(devDir.get(), leaf.c_str(), S_IFBLK | 0660, makedev(major, minor)) != 0) {
            failErrno("cannot make " + devInside);
        }
        UniqueFd loopFd(openat(devDir.get(), leaf.c_str(), O_RDWR | O_CLOEXEC));
        if (!loopFd) {
            failErrno("cannot open " + devInside);
        }
        struct loop_config config {};
        config.fd = static_cast<__u32>(img.get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        std::strncpy(reinterpret_cast<char *>(config.info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
        // LOOP_CONFIGURE binds the image and sets autoclear in one call, so the device detaches
        // once loopFd, kept in loops, is closed. EBUSY means another process took that number
        // meanwhile, and the loop asks again, up to 20 times.
        if (ioctl(loopFd.get(), LOOP_CONFIGURE, &config) == 0) {
            impl_->loops[devInside] = LoopDevice{image, fsType, std::move(loopFd)};
            return image;
        }
        if (errno != EBUSY) {
            failErrno("cannot bind " + image + " to loop" + std::to_string(number));
        }
    }
    fail("no free loop device for " + devInside);
}

namespace {

// Mounts a loop device's file system on a private folder of the work
// folder for the length of one file operation.
class BriefMount {
public:
    BriefMount(const std::string &device, const std::string &point, const std::string &type, bool readOnly)
        : point_(point)
    {
        // The point is a fresh name from newFile, so mkdir must succeed.
        if (mkdir(point.c_str(), 0700) != 0) {
            failErrno("mkdir " + point);
        }
        // On failure the point is removed, and errno is saved around rmdir so the thrown message
        // names the mount's error.
        if (::mount(device.c_str(), point.c_str(), type.c_str(), readOnly ? MS_RDONLY : 0, nullptr) != 0) {
            int e = errno;
            rmdir(point.c_str());
            errno = e;
            failErrno("cannot mount " + device + " (" + type + ")");
        }
        fd_.reset(::open(point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    ~BriefMount()
    {
        // Our own descriptor is closed first so it does not keep the mount busy. A lazy unmount is
        // the fallback when the plain one fails.
        fd_.reset();
        if (umount2(point_.c_str(), 0) != 0) {
            umount2(point_.c_str(), MNT_DETACH);
        }
        rmdir(point_.c_str());
    }
    int fd() const { return fd_.get(); }

private:
    std::string point_;
    UniqueFd fd_;
};

}  // namespace

void Appliance::writeFileOnDevice(const std::string &devInside, const std::string &pathOnFs,
                                  const std::string &content, mode_t mode)
{
    const LoopDevice &loop = impl_->loop(devInside);
    if (loop.fsType.empty()) {
        fail(devInside + " holds no file system");
    }
    // Mounted read-write through the node's host path for this one write, and unmounted when m
    // goes out of scope.
    BriefMount m(hostPath(devInside), impl_->newFile("m", impl_->work + "/mnt"), loop.fsType, false);
    auto [dir, leaf] = parentAt(m.fd(), pathOnFs, true, pathOnFs + " on " + devInside);
    // The parents were resolved within the mount and made if missing; O_NOFOLLOW refuses a link as
    // the last component.
    UniqueFd fd(openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        failErrno("cannot write " + pathOnFs + " on " + devInside);
    }
    writeAll(fd.get(), content, pathOnFs);
    // fsync puts the data on the image before BriefMount unmounts it.
    if (fchmod(fd.get(), mode) != 0 || fsync(fd.get()) != 0) {
        failErrno("cannot finish " + pathOnFs + " on " + devInside);
    }
}

std::string Appliance::readFileOnDevice(const std::string &devInside, const std::string &pathOnFs)
{
    const LoopDevice &loop = impl_->loop(devInside);
    if (loop.fsType.empty()) {
        fail(devInside + " holds no file system");
    }
    BriefMount m(hostPath(devInside), impl_->newFile("m", impl_->work + "/mnt"), loop.fsType, true);
    // Leading slashes are stripped, so "/etc/x" becomes "etc/x"; a path of only slashes becomes
    // empty and opens the file system's root.
    UniqueFd fd(openat2At(m.fd(), pathOnFs.substr(std::min(pathOnFs.size(), pathOnFs.find_first_not_of('/'))),
                          O_RDONLY));
    if (!fd) {
        failErrno("cannot read " + pathOnFs + " on " + devInside);
    }
    return readAll(fd.get(), pathOnFs);
}

void Appliance::mountDevice(const std::string &devInside, const std::string &mountPointInside,
                            const std::string &fsType, bool readOnly)
{
    // Mounted in the test process's namespace, which later runs copy; the project's trees are then
    // bound again on top if the mount covers them.
    impl_->mountInside(hostPath(devInside).c_str(), mountPointInside, fsType.c_str(), readOnly ? MS_RDONLY : 0,
                       "");
    impl_->bindTreesUnder(mountPointInside);
}

void Appliance::mountTmpfs(const std::string &mountPointInside, uint64_t bytes)
{
    impl_->mountInside("tmpfs", mountPointInside, "tmpfs", MS_NOSUID | MS_NODEV,
                       "mode=0755,size=" + std::to_string(bytes));
    impl_->bindTreesUnder(mountPointInside);
}

void Appliance::addDeviceNode(const std::string &inside, mode_t typeAndMode, dev_t dev)
{
    // Nodes are refused outside /dev, the appliance's own tmpfs.
    if (inside.rfind("/dev/", 0) != 0) {
        fail("device nodes belong in the appliance's /dev: " + inside);
    }
    auto [dir, leaf] = impl_->parent(inside, true);
    if (mknodat(dir.get(), leaf.c_str(), typeAndMode, dev) != 0) {
        failErrno("cannot make the node " + inside);
    }
}

RunResult Appliance::run(const std::vector<std::string> &argv, const RunOptions &options)
{
    if (argv.empty()) {
        fail("run() without a program");
    }
    std::string inPath = impl_->newFile("stdin"), outPath = impl_->newFile("stdout"),
                errPath = impl_->newFile("stderr");
    // The stdin file is filled before it is opened for reading below.
    writeHostFile(inPath, options.stdinText, 0600);
    // Removes the three files when run() returns or throws, after out and err have been read into
    // the result.
    auto cleanup = ScopeExit([&] {
        unlink(inPath.c_str());
        unlink(outPath.c_str());
        unlink(errPath.c_str());
    });
    UniqueFd in(::open(inPath.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open(outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd err(::open(errPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!in || !out || !err) {
        failErrno("cannot open the run's standard streams");
    }

    Launch l;
    l.in = in.get();
    l.out = out.get();
    l.err = err.get();
    const std::string &prog = argv[0];
    // A name with a slash is tried as given, inside the appliance. A bare name is tried in these
    // four folders in order, whatever PATH the program is given.
    if (prog.find('/') != std::string::npos) {
        l.candidates.push_back(prog);
    } else {
        for (const char *dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
            l.candidates.push_back(dir + prog);
        }
    }
    for (const auto &a : argv) {
        l.argv.push_back(const_cast<char *>(a.c_str()));
    }
    l.argv.push_back(nullptr);
    // The environment is built from scratch: PATH plus options.env, where a PATH entry in options
    // replaces the default in slot 0.
    std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    for (const auto &[k, v] : options.env) {
        if (k == "PATH") {
            env[0] = "PATH=" + v;
        } else {
            env.push_back(k + "=" + v);
        }
    }
    // The pointers point into env, which lives until spawn returns.
    for (const auto &e : env) {
        l.envp.push_back(const_cast<char *>(e.c_str()));
    }
    l.envp.push_back(nullptr);

    int status = impl_->spawn(l, options);
    RunResult result;
    // A run killed by the timeout reports signal 9 and no exit code.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = readHostFile(outPath);
    result.err = readHostFile(errPath);
    return result;
}

int Appliance::call(const std::function<int()> &fn)
{
    Launch l;
    l.fn = &fn;
    int status = impl_->spawn(l, RunOptions{});
    if (WIFSIGNALED(status)) {
        // Mirrors the shell: death by SIGKILL gives 128 + 9 = 137.
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

std::vector<SyslogLine> Appliance::syslog()
{
    impl_->drainSyslog();
    // Returns a copy of every line received since the appliance was made.
    return impl_->lines;
}

bool Appliance::logged(const std::string &text)
{
    impl_->drainSyslog();
    for (const auto &line : impl_->lines) {
        // Compares only the text after the ident, and only for exact equality.
        if (line.text == text) {
            return true;
        }
    }
    return false;
}

}  // namespace sandbox
