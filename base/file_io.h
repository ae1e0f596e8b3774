// File plumbing of the libraries: reads and writes that survive a signal, the
// opening of a file that must be a regular one, a line reader with a bound on
// a line's length, formatting into the heap, and the one way a file is
// replaced: a temporary file beside it, synced, renamed over it, the folder
// synced.
//
// The helpers return an error code (0 for success) instead of recording it,
// so that the record names the operation's own source file and line.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "base/error.h"
#include "base/unique.h"

namespace ovri::file {

// Puts errno back as it was when the scope is left: a read or write that
// retried after a signal must not leave its EINTR behind for the caller.
class KeepErrno {
public:
    KeepErrno() : saved_(errno) {}
    KeepErrno(const KeepErrno &) = delete;
    KeepErrno &operator=(const KeepErrno &) = delete;
    ~KeepErrno() { errno = saved_; }

private:
    int saved_;
};

// A signal may interrupt a call; three attempts in all are made before the
// interruption counts as a failure. The last attempt's result is given
// (failed tells a result that failed), and errno is left as it was.
inline constexpr int kAttempts = 3;

template <typename Call, typename Failed>
auto RetryInterrupted(Call call, Failed failed)
{
    KeepErrno keep;
    auto rc = decltype(call())();
    for (int i = 0; i < kAttempts; ++i) {
        errno = 0;
        rc = call();
        if (!failed(rc) || errno != EINTR) {
            break;
        }
    }
    return rc;
}

inline ssize_t ReadRetry(int fd, void *buf, size_t cb)
{
    return RetryInterrupted([&] { return ::read(fd, buf, cb); }, [](ssize_t rc) { return rc < 0; });
}

inline ssize_t WriteRetry(int fd, const void *buf, size_t cb)
{
    return RetryInterrupted([&] { return ::write(fd, buf, cb); }, [](ssize_t rc) { return rc < 0; });
}

// Opens a file whose bytes are to be read as data. It must be a regular
// file (links are followed): a FIFO or a device put in its place would make
// the reader wait for ever or read without end. The open itself never waits,
// and the descriptor blocks again once the file is known to be regular.
// The descriptor, or -1 with errno set (EINVAL for any other kind of file).
// With O_NOFOLLOW in extraFlags a link as the last component is not followed
// (ELOOP): for a file already looked at with lstat, a link put in its place
// since must not be read through.
inline int OpenRegular(const char *szPath, int extraFlags = 0)
{
    UniqueFd fd(::open(szPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraFlags));
    if (!fd) {
        return -1;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return -1;
    }
    return fd.release();
}

// A file takes the rest of a short write in further calls; only a call that
// fails (after its retries) or writes nothing ends the attempt.
inline bool WriteAll(int fd, const char *p, size_t cb)
{
    while (cb > 0) {
        ssize_t rc = WriteRetry(fd, p, cb);
        if (rc <= 0) {
            return false;
        }
        p += rc;
        cb -= static_cast<size_t>(rc);
    }
    return true;
}

// A growable NUL-terminated byte buffer on the heap; allocation failures are
// answers, not exceptions, because the callers report them as codes.
class Buf {
public:
    Buf() = default;
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    ~Buf() { ::free(p_); }

    char *data() const { return p_; }
    size_t size() const { return len_; }
    void clear()
    {
        len_ = 0;
        if (p_) {
            p_[0] = '\0';
        }
    }
    bool append(const char *s, size_t n)
    {
        if (!reserve(len_ + n)) {
            return false;
        }
        memcpy(p_ + len_, s, n);
        len_ += n;
        p_[len_] = '\0';
        return true;
    }
    bool assign(const char *s, size_t n)
    {
        clear();
        return append(s, n);
    }
    // Takes the text of a printf format applied to the arguments.
    __attribute__((format(printf, 2, 3))) bool format(const char *fmt, ...)
    {
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(nullptr, 0, fmt, ap);
        va_end(ap);
        if (n < 0 || !reserve(static_cast<size_t>(n))) {
            return false;
        }
        va_start(ap, fmt);
        n = vsnprintf(p_, static_cast<size_t>(n) + 1, fmt, ap);
        va_end(ap);
        if (n < 0) {
            return false;
        }
        len_ = static_cast<size_t>(n);
        return true;
    }

private:
    bool reserve(size_t n)
    {
        if (n + 1 <= cap_) {
            return true;
        }
        size_t cap = cap_ ? cap_ : 256;
        while (cap < n + 1) {
            cap *= 2;
        }
        char *p = static_cast<char *>(::realloc(p_, cap));
        if (!p) {
            return false;
        }
        p_ = p;
        cap_ = cap;
        return true;
    }

    char *p_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
};

// The longest line a LineReader hands out, its LF included. Settings files
// and checksum lists hold short lines; a longer one is no such file, and
// without a bound a file that never ends its line would take all memory.
inline constexpr size_t kLineMax = 1024 * 1024;

// Reads a descriptor line by line, each line with its LF when it has one.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // 1: a line is in line(); 0: the end of the file; -1: a read failed,
    // memory ran out before the line was complete, or the line is longer
    // than kLineMax. After -1 every further call gives -1: the rest of an
    // over-long line is not a line of its own.
    int next()
    {
        line_.clear();
        if (failed_) {
            return -1;
        }
        for (;;) {
            if (pos_ == end_) {
                if (eof_) {
                    return line_.size() > 0 ? 1 : 0;
                }
                ssize_t rc = ReadRetry(fd_, in_, sizeof in_);
                if (rc < 0) {
                    failed_ = true;
                    return -1;
                }
                if (rc == 0) {
                    eof_ = true;
                    continue;
                }
                pos_ = 0;
                end_ = static_cast<size_t>(rc);
            }
            const char *start = in_ + pos_;
            const char *lf = static_cast<const char *>(memchr(start, '\n', end_ - pos_));
            size_t take = lf ? static_cast<size_t>(lf - start) + 1 : end_ - pos_;
            if (take > kLineMax - line_.size() || !line_.append(start, take)) {
                failed_ = true;
                line_.clear();
                return -1;
            }
            pos_ += take;
            if (lf) {
                return 1;
            }
        }
    }
    char *line() const { return line_.data(); }
    size_t size() const { return line_.size(); }

private:
    int fd_;
    char in_[8192];
    size_t pos_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    Buf line_;
};

// Collects output and hands it to the descriptor in large writes.
class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}

    bool put(const char *p, size_t cb)
    {
        if (cb > sizeof buf_ - len_ && !flush()) {
            return false;
        }
        if (cb > sizeof buf_) {
            return WriteAll(fd_, p, cb);
        }
        memcpy(buf_ + len_, p, cb);
        len_ += cb;
        return true;
    }
    bool flush()
    {
        bool ok = WriteAll(fd_, buf_, len_);
        len_ = 0;
        return ok;
    }

private:
    int fd_;
    char buf_[8192];
    size_t len_ = 0;
};

// Size of the buffers for "%s/%s" and "%s.XXXXXX" paths.
inline constexpr size_t kPathSize = 4096;

// A rename or removal is durable only once the folder that holds the name
// is on disk: true when the folder was synced. Most callers cannot act on a
// failure and ignore it.
inline bool SyncParentDir(const char *szPath)
{
    char dir[kPathSize];
    snprintf(dir, sizeof dir, "%s", szPath);
    UniqueFd dfd(::open(::dirname(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dfd && ::fsync(dfd.get()) == 0;
}

// The temporary file "%s.XXXXXX" beside a file that is being rewritten. It
// is removed when the object goes away, unless the rename has moved it over
// the target: the target is either left as it was or replaced as a whole.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile()
    {
        fd_.reset();
        if (name_[0] != '\0') {
            ::unlink(name_);
        }
    }

    // 0, or the code of the failure.
    int create(const char *szPath)
    {
        int n = snprintf(name_, sizeof name_, "%s.XXXXXX", szPath);
        if (n < 0 || static_cast<size_t>(n) >= sizeof name_) {
            name_[0] = '\0';
            return OLIBC_ERR_OPEN;
        }
        fd_.reset(::mkostemp(name_, O_CLOEXEC));
        if (!fd_) {
            name_[0] = '\0';
            return OLIBC_ERR_OPEN;
        }
        return 0;
    }
    int fd() const { return fd_.get(); }

    // Syncs the written data, gives the file the owner, group and permission
    // bits of the file it replaces, closes it and renames it over szPath.
    // 0, or the code of the failure; the temporary file is then removed.
    int commit(const char *szPath, const struct stat &st)
    {
        if (::fsync(fd_.get()) != 0 || ::fchown(fd_.get(), st.st_uid, st.st_gid) != 0 ||
            ::fchmod(fd_.get(), st.st_mode & 07777) != 0 || fd_.close() != 0) {
            return OLIBC_ERR_WRITE;
        }
        if (::rename(name_, szPath) != 0) {
            return OLIBC_ERR_RENAME;
        }
        name_[0] = '\0';
        SyncParentDir(szPath);
        return 0;
    }

private:
    UniqueFd fd_;
    char name_[kPathSize] = "";
};

// Whether szEntry is a name TempFile gives a temporary file beside szName:
// the name, a dot and the six letters or digits mkstemp puts in place of
// "XXXXXX".
inline bool IsTempName(const char *szEntry, const char *szName)
{
    const size_t n = strlen(szName);
    if (strncmp(szEntry, szName, n) != 0 || szEntry[n] != '.' || strlen(szEntry + n + 1) != 6) {
        return false;
    }
    for (const char *p = szEntry + n + 1; *p; ++p) {
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) {
            return false;
        }
    }
    return true;
}

// One rewrite of a file through its temporary file: the file is read from
// in(), the new content written to out(), and commit() puts it in place.
class Rewrite {
public:
    // Opens szPath and makes the temporary file beside it: 0, or the code of
    // the failure; missing() then tells a file that does not exist.
    //
    // The last component is not followed: a rename over a symbolic link would
    // replace the link by a regular file, and following it would let a link
    // planted beside a file that root rewrites (as in "/tmp") redirect the
    // rewrite to any file of the system. A link is refused like any file that
    // cannot be opened. Only a regular file is rewritten as a file: the open
    // does not wait, so a FIFO planted under the name cannot hold the caller,
    // and a FIFO, a device or a directory is refused like a link.
    int begin(const char *szPath)
    {
        in_.reset(::open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!in_) {
            missing_ = errno == ENOENT;
            return OLIBC_ERR_OPEN;
        }
        if (::fstat(in_.get(), &st_) != 0) {
            return OLIBC_ERR_STAT;
        }
        if (!S_ISREG(st_.st_mode)) {
            return OLIBC_ERR_OPEN;
        }
        int flags = ::fcntl(in_.get(), F_GETFL);
        if (flags < 0 || ::fcntl(in_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            return OLIBC_ERR_OPEN;
        }
        path_ = szPath;
        return tmp_.create(szPath);
    }
    bool missing() const { return missing_; }
    int in() const { return in_.get(); }
    int out() const { return tmp_.fd(); }

    // Hands the rest of out to the file and moves it over the target with
    // the target's owner, group and permission bits: 0, or the code of the
    // failure, after which the target is as it was and no temporary is left.
    int commit(Writer &out)
    {
        if (!out.flush()) {
            return OLIBC_ERR_WRITE;
        }
        return tmp_.commit(path_, st_);
    }

private:
    UniqueFd in_;
    struct stat st_ = {};
    TempFile tmp_;
    const char *path_ = nullptr;
    bool missing_ = false;
};

}  // namespace ovri::file
