/*
 * Descriptor I/O for the file helpers: read and write wrappers, an open that accepts only regular
 * files, a growable NUL-terminated buffer, a line reader and a buffered writer. LineReader fills a
 * fixed input block with ReadRetry and gathers each line into a Buf. Writer collects small writes
 * and sends them through WriteAll when it is full or flushed.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "base/unique.h"

namespace ovri::file {

ssize_t ReadRetry(int fd, void *buf, size_t cb)
{
    return RetryInterrupted([&] { return ::read(fd, buf, cb); }, [](ssize_t rc) { return rc < 0; });
}

ssize_t WriteRetry(int fd, const void *buf, size_t cb)
{
    return RetryInterrupted([&] { return ::write(fd, buf, cb); }, [](ssize_t rc) { return rc < 0; });
}

int OpenRegular(const char *szPath, int extraFlags)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; BlockAgain clears it once the
    // file is known to be regular.
    UniqueFd fd(::open(szPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extraFlags));
    if (!fd) {
        return -1;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        // Sets errno so that callers reading it see a reason; UniqueFd closes the descriptor on
        // every early return.
        errno = EINVAL;
        return -1;
    }
    if (!BlockAgain(fd.get())) {
        return -1;
    }
    return fd.release();
}

bool BlockAgain(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool WriteAll(int fd, const char *p, size_t cb)
{
    while (cb > 0) {
        ssize_t rc = WriteRetry(fd, p, cb);
        // A zero return counts as failure, so a write that makes no progress cannot loop for ever.
        if (rc <= 0) {
            return false;
        }
        p += rc;
        cb -= static_cast<size_t>(rc);
    }
    return true;
}

Buf::~Buf()
{
    ::free(p_);
}

bool Buf::append(const char *s, size_t n)
{
    if (!reserve(len_ + n)) {
        return false;
    }
    memcpy(p_ + len_, s, n);
    len_ += n;
    p_[len_] = '\0';
    return true;
}

bool Buf::format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The first call only measures, and the va_list is started again because that call used it up.
    // For "%d" with 1234, n is 4 and reserve(4) gives 256 bytes.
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
    // Sets the length rather than adding to it, so format replaces the old content.
    len_ = static_cast<size_t>(n);
    return true;
}

bool Buf::reserve(size_t n)
{
    // One byte past n is kept for the NUL. With cap_ 256 and n 600, cap doubles to 512 and then to
    // 1024.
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

int LineReader::next()
{
    line_.clear();
    if (failed_) {
        return -1;
    }
    for (;;) {
        if (pos_ == end_) {
            if (eof_) {
                // A last line without an LF is still returned; a file ending right after an LF
                // gives 0.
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
        // A line, its LF included, may not exceed kLineMax. An overlong line sets failed_, so
        // every later call gives -1.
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

bool Writer::put(const char *p, size_t cb)
{
    // Flushes first when the bytes do not fit the free room. Bytes larger than the whole buffer
    // then go straight out, after the buffered ones, so the order is kept.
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

bool Writer::flush()
{
    bool ok = WriteAll(fd_, buf_, len_);
    // len_ is reset even when the write fails, so those bytes are dropped.
    len_ = 0;
    return ok;
}

}  // namespace ovri::file
