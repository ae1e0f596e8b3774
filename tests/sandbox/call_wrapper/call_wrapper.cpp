// Wraps the file calls that decide what a power cut leaves, for a test to
// read their order afterwards and to stop a run at one of them as a kill or
// a cut would; preloaded (LD_PRELOAD) into the programs a test runs in the
// appliance sandbox, the updater and every tool it starts.
//
// Recorded, one line per call, "<program> <call> <path> [<path>]", paths
// made absolute:
//   open-w   a file opened for writing (open, creat, fopen, mkstemp and
//            their variants), the created name for mkstemp
//   fsync    fsync or fdatasync of a descriptor, by the path it is open on
//   rename   a rename, from and to
//   unlink   an unlink or a removal of a folder
//   mkdir    a folder made
//   sync     sync or syncfs
//
// A kill: while the file OVRI_CALL_KILL names holds a line
// "<before|after> <call> <pattern>", the first call of that kind whose
// (last) path matches the shell pattern stops the run: the file is emptied
// so that the kill happens once, the call is noted in
// "/var/log/standins/fault-fired" as "call <call> <path>", the nearest
// process at or above the caller that is the updater gets SIGKILL, and so
// does the caller. "before" stops ahead of the call, "after" once it is made.
//
// Settings, from the environment:
//   OVRI_CALL_RECORDING  the file the calls are appended to; unset, nothing
//                        is recorded
//   OVRI_CALL_KILL       the file that may arm a kill; unset, nothing is killed
//   OVRI_CALL_NO_EXCHANGE  a shell pattern: the paths lie on a file system
//                        without the exchange rename, and renameat2 with
//                        RENAME_EXCHANGE onto one fails with EINVAL
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <type_traits>

namespace {

thread_local int tDepth = 0;

// The wrapper's own file calls go to the real functions unrecorded.
class Inside {
public:
    Inside() : outer_(tDepth++ == 0) {}
    Inside(const Inside &) = delete;
    Inside &operator=(const Inside &) = delete;
    ~Inside() { --tDepth; }
    bool outer() const { return outer_; }

private:
    bool outer_;
};

template <typename Fn>
Fn Real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

std::string Cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string("?");
}

std::string FdPath(int fd)
{
    char link[64];
    char buf[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("?");
}

std::string Absolute(int dirfd, const char *path)
{
    if (!path) {
        return "?";
    }
    if (path[0] == '/') {
        return path;
    }
    return (dirfd == AT_FDCWD ? Cwd() : FdPath(dirfd)) + "/" + path;
}

void Append(const char *file, const std::string &line)
{
    int fd = Real<int (*)(const char *, int, ...)>("open")(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                                                          0644);
    if (fd >= 0) {
        ssize_t ignored = write(fd, line.data(), line.size());
        (void)ignored;
        close(fd);
    }
}

std::string Program()
{
    return program_invocation_short_name ? program_invocation_short_name : "?";
}

void Record(const char *call, const std::string &path, const std::string &path2 = "")
{
    const char *recording = getenv("OVRI_CALL_RECORDING");
    if (!recording || !*recording) {
        return;
    }
    Append(recording, Program() + " " + call + " " + path + (path2.empty() ? "" : " " + path2) + "\n");
}

pid_t ParentOf(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    FILE *f = fopen(path, "re");
    pid_t ppid = 0;
    if (f) {
        char line[256];
        while (fgets(line, sizeof(line), f)) {
            if (strncmp(line, "PPid:", 5) == 0) {
                ppid = static_cast<pid_t>(atoi(line + 5));
            }
        }
        fclose(f);
    }
    return ppid;
}

std::string CommOf(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/comm", static_cast<int>(pid));
    FILE *f = fopen(path, "re");
    char comm[64] = "";
    if (f) {
        if (!fgets(comm, sizeof(comm), f)) {
            comm[0] = '\0';
        }
        fclose(f);
    }
    comm[strcspn(comm, "\n")] = '\0';
    return comm;
}

bool Gone(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(pid));
    FILE *f = fopen(path, "re");
    if (!f) {
        return true;
    }
    bool zombie = false;
    char line[256];
    while (fgets(line, sizeof(line), f)) {
        if (strncmp(line, "State:", 6) == 0) {
            zombie = strchr(line, 'Z') != nullptr;
        }
    }
    fclose(f);
    return zombie;
}

// The run is the outermost updater above the caller: a child the updater
// forked without a new program carries its name too.
[[noreturn]] void KillRun()
{
    pid_t run = 0;
    for (pid_t pid = getpid(); pid > 1; pid = ParentOf(pid)) {
        if (CommOf(pid) == "updater") {
            run = pid;
        } else if (run != 0) {
            break;
        }
    }
    if (run != 0 && run != getpid()) {
        kill(run, SIGKILL);
        while (!Gone(run)) {
            usleep(20000);
        }
    }
    kill(getpid(), SIGKILL);
    for (;;) {
        pause();
    }
}

// Whether the armed kill is this call, at this moment; disarms it then.
bool KillDue(const char *when, const char *call, const std::string &path)
{
    const char *armFile = getenv("OVRI_CALL_KILL");
    if (!armFile || !*armFile) {
        return false;
    }
    FILE *f = fopen(armFile, "re");
    if (!f) {
        return false;
    }
    char w[16] = "", c[16] = "", pattern[PATH_MAX] = "";
    int n = fscanf(f, "%15s %15s %4095s", w, c, pattern);
    fclose(f);
    if (n != 3 || strcmp(w, when) != 0 || strcmp(c, call) != 0 || fnmatch(pattern, path.c_str(), 0) != 0) {
        return false;
    }
    truncate(armFile, 0);
    Append("/var/log/standins/fault-fired", std::string("call ") + call + " " + path + "\n");
    return true;
}

// Around one call: the record and the kills before and after it.
template <typename Call>
auto Wrapped(const char *call, const std::string &path, const std::string &path2, Call doCall)
{
    Inside in;
    const std::string &last = path2.empty() ? path : path2;
    if (in.outer()) {
        Record(call, path, path2);
        if (KillDue("before", call, last)) {
            KillRun();
        }
    }
    errno = 0;
    auto rc = doCall();
    int err = errno;
    if (in.outer() && KillDue("after", call, last)) {
        KillRun();
    }
    errno = err;
    return rc;
}

// A call that can fail leaves its errno to the caller; one that succeeded
// leaves the caller's.
template <typename Rc>
Rc Finish(Rc rc, int savedErrno, int callErrno, bool failed)
{
    errno = failed ? callErrno : savedErrno;
    return rc;
}

bool Writes(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

bool WritesMode(const char *mode)
{
    return mode && strpbrk(mode, "wa+") != nullptr;
}

template <typename Fn, typename... Args>
int OpenAt(const char *name, int dirfd, const char *path, int flags, mode_t mode, Args... lead)
{
    const int saved = errno;
    static Fn real = nullptr;
    if (!real) {
        real = Real<Fn>(name);
    }
    if (!Writes(flags) || tDepth > 0) {
        return real(lead..., path, flags, mode);
    }
    int callErrno = 0;
    int rc = Wrapped("open-w", Absolute(dirfd, path), "", [&] {
        int r = real(lead..., path, flags, mode);
        callErrno = errno;
        return r;
    });
    return Finish(rc, saved, callErrno, rc < 0);
}

mode_t ModeArg(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

int Fsync(const char *name, int fd)
{
    const int saved = errno;
    static int (*realFsync)(int) = nullptr;
    static int (*realFdatasync)(int) = nullptr;
    int (*real)(int);
    if (strcmp(name, "fsync") == 0) {
        real = realFsync ? realFsync : (realFsync = Real<int (*)(int)>("fsync"));
    } else {
        real = realFdatasync ? realFdatasync : (realFdatasync = Real<int (*)(int)>("fdatasync"));
    }
    int callErrno = 0;
    int rc = Wrapped("fsync", FdPath(fd), "", [&] {
        int r = real(fd);
        callErrno = errno;
        return r;
    });
    return Finish(rc, saved, callErrno, rc != 0);
}

template <typename Fn, typename... Args>
int RenameAt(const char *name, int fromDir, const char *from, int toDir, const char *to, Args... rest)
{
    const int saved = errno;
    static Fn real = nullptr;
    if (!real) {
        real = Real<Fn>(name);
    }
    int callErrno = 0;
    int rc = Wrapped("rename", Absolute(fromDir, from), Absolute(toDir, to), [&] {
        int r;
        if constexpr (sizeof...(rest) == 0 && std::is_same_v<Fn, int (*)(const char *, const char *)>) {
            r = real(from, to);
        } else {
            r = real(fromDir, from, toDir, to, rest...);
        }
        callErrno = errno;
        return r;
    });
    return Finish(rc, saved, callErrno, rc != 0);
}

// A call on one path whose failure is its result: a removal, a new folder.
template <typename Call>
int PathCall(const char *name, const std::string &path, Call call)
{
    const int saved = errno;
    int callErrno = 0;
    int rc = Wrapped(name, path, "", [&] {
        int r = call();
        callErrno = errno;
        return r;
    });
    return Finish(rc, saved, callErrno, rc != 0);
}

// The kernel looks the two names up first (a missing one gives ENOENT, as
// the real call does), then the file system refuses the flag it lacks with
// EINVAL: nothing is changed, so nothing is recorded.
bool ExchangeRefused(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    const char *pattern = getenv("OVRI_CALL_NO_EXCHANGE");
    if (!pattern || !*pattern || (flags & RENAME_EXCHANGE) == 0) {
        return false;
    }
    Inside in;
    struct stat st;
    return fnmatch(pattern, Absolute(toDir, to).c_str(), 0) == 0 &&
           fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) == 0 && fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt<int (*)(const char *, int, ...)>("open", AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt<int (*)(const char *, int, ...)>("open64", AT_FDCWD, path, flags, mode);
}

int __open_2(const char *path, int flags)
{
    return OpenAt<int (*)(const char *, int, ...)>("open", AT_FDCWD, path, flags, 0);
}

int __open64_2(const char *path, int flags)
{
    return OpenAt<int (*)(const char *, int, ...)>("open64", AT_FDCWD, path, flags, 0);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt<int (*)(int, const char *, int, ...)>("openat", dirfd, path, flags, mode, dirfd);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    return OpenAt<int (*)(int, const char *, int, ...)>("openat64", dirfd, path, flags, mode, dirfd);
}

int __openat_2(int dirfd, const char *path, int flags)
{
    return OpenAt<int (*)(int, const char *, int, ...)>("openat", dirfd, path, flags, 0, dirfd);
}

int __openat64_2(int dirfd, const char *path, int flags)
{
    return OpenAt<int (*)(int, const char *, int, ...)>("openat64", dirfd, path, flags, 0, dirfd);
}

int creat(const char *path, mode_t mode)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int creat64(const char *path, mode_t mode)
{
    return open64(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

FILE *fopen(const char *path, const char *mode)
{
    const int saved = errno;
    static auto real = Real<FILE *(*)(const char *, const char *)>("fopen");
    if (!WritesMode(mode) || tDepth > 0) {
        return real(path, mode);
    }
    int callErrno = 0;
    FILE *f = Wrapped("open-w", Absolute(AT_FDCWD, path), "", [&] {
        FILE *r = real(path, mode);
        callErrno = errno;
        return r;
    });
    return Finish(f, saved, callErrno, f == nullptr);
}

FILE *fopen64(const char *path, const char *mode)
{
    return fopen(path, mode);
}

int mkostemp(char *tmpl, int flags)
{
    const int saved = errno;
    static auto real = Real<int (*)(char *, int)>("mkostemp");
    int callErrno = 0;
    Inside in;
    int fd = real(tmpl, flags);
    callErrno = errno;
    if (fd >= 0 && in.outer()) {
        const std::string path = Absolute(AT_FDCWD, tmpl);
        Record("open-w", path);
        if (KillDue("before", "open-w", path) || KillDue("after", "open-w", path)) {
            KillRun();
        }
    }
    return Finish(fd, saved, callErrno, fd < 0);
}

int mkstemp(char *tmpl)
{
    return mkostemp(tmpl, 0);
}

int mkostemp64(char *tmpl, int flags)
{
    return mkostemp(tmpl, flags);
}

int mkstemp64(char *tmpl)
{
    return mkostemp(tmpl, 0);
}

int fsync(int fd)
{
    return Fsync("fsync", fd);
}

int fdatasync(int fd)
{
    return Fsync("fdatasync", fd);
}

int rename(const char *from, const char *to)
{
    return RenameAt<int (*)(const char *, const char *)>("rename", AT_FDCWD, from, AT_FDCWD, to);
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    return RenameAt<int (*)(int, const char *, int, const char *)>("renameat", fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags)
{
    if (ExchangeRefused(fromDir, from, toDir, to, flags)) {
        errno = EINVAL;
        return -1;
    }
    return RenameAt<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2", fromDir, from, toDir,
                                                                                   to, flags);
}

int unlink(const char *path)
{
    static auto real = Real<int (*)(const char *)>("unlink");
    return PathCall("unlink", Absolute(AT_FDCWD, path), [&] { return real(path); });
}

int unlinkat(int dirfd, const char *path, int flags)
{
    static auto real = Real<int (*)(int, const char *, int)>("unlinkat");
    return PathCall("unlink", Absolute(dirfd, path), [&] { return real(dirfd, path, flags); });
}

int rmdir(const char *path)
{
    static auto real = Real<int (*)(const char *)>("rmdir");
    return PathCall("unlink", Absolute(AT_FDCWD, path), [&] { return real(path); });
}

int mkdir(const char *path, mode_t mode)
{
    static auto real = Real<int (*)(const char *, mode_t)>("mkdir");
    return PathCall("mkdir", Absolute(AT_FDCWD, path), [&] { return real(path, mode); });
}

int mkdirat(int dirfd, const char *path, mode_t mode)
{
    static auto real = Real<int (*)(int, const char *, mode_t)>("mkdirat");
    return PathCall("mkdir", Absolute(dirfd, path), [&] { return real(dirfd, path, mode); });
}

void sync(void)
{
    static auto real = Real<void (*)(void)>("sync");
    Wrapped("sync", "/", "", [&] {
        real();
        return 0;
    });
}

int syncfs(int fd)
{
    const int saved = errno;
    static auto real = Real<int (*)(int)>("syncfs");
    int callErrno = 0;
    int rc = Wrapped("sync", FdPath(fd), "", [&] {
        int r = real(fd);
        callErrno = errno;
        return r;
    });
    return Finish(rc, saved, callErrno, rc != 0);
}

}  // extern "C"
