// File plumbing of the libraries: reads and writes that survive a signal, the
// opening of a file that must be a regular one, a line reader with a bound on
// a line's length and formatting into the heap. The one way a file is
// replaced is base/atomic_replace.h.
//
// The helpers return an error code (0 for success) instead of recording it,
// so that the record names the operation's own source file and line.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <sys/types.h>
#include <unistd.h>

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

ssize_t ReadRetry(int fd, void *buf, size_t cb);
ssize_t WriteRetry(int fd, const void *buf, size_t cb);

// Opens a file whose bytes are to be read as data. It must be a regular
// file (links are followed): a FIFO or a device put in its place would make
// the reader wait for ever or read without end. The open itself never waits,
// and the descriptor blocks again once the file is known to be regular.
// The descriptor, or -1 with errno set (EINVAL for any other kind of file).
// With O_NOFOLLOW in extraFlags a link as the last component is not followed
// (ELOOP): for a file already looked at with lstat, a link put in its place
// since must not be read through.
int OpenRegular(const char *szPath, int extraFlags = 0);

// Makes a descriptor opened with O_NONBLOCK (so that the open could not
// wait on a FIFO) block again, once it is known to be the file wanted:
// false when it cannot.
bool BlockAgain(int fd);

// A file takes the rest of a short write in further calls; only a call that
// fails (after its retries) or writes nothing ends the attempt.
bool WriteAll(int fd, const char *p, size_t cb);

// A growable NUL-terminated byte buffer on the heap; allocation failures are
// answers, not exceptions, because the callers report them as codes.
class Buf {
public:
    Buf() = default;
    Buf(const Buf &) = delete;
    Buf &operator=(const Buf &) = delete;
    ~Buf();

    char *data() const { return p_; }
    size_t size() const { return len_; }
    void clear()
    {
        len_ = 0;
        if (p_) {
            p_[0] = '\0';
        }
    }
    bool append(const char *s, size_t n);
    bool assign(const char *s, size_t n)
    {
        clear();
        return append(s, n);
    }
    // Takes the text of a printf format applied to the arguments.
    __attribute__((format(printf, 2, 3))) bool format(const char *fmt, ...);

private:
    bool reserve(size_t n);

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
    int next();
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

    bool put(const char *p, size_t cb);
    bool flush();

private:
    int fd_;
    char buf_[8192];
    size_t len_ = 0;
};

// Size of the buffers for "%s/%s" and "%s.XXXXXX" paths.
inline constexpr size_t kPathSize = 4096;

}  // namespace ovri::file
