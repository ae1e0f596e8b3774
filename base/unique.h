// Owners of the process resources the libraries use (descriptors, streams,
// folder handles, heap blocks, clean-ups), so that every path gives them
// back.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <utility>

namespace ovri {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept
    {
        reset(o.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes now and reports the close's own result, for writers that must
    // know their data reached the file.
    int close()
    {
        int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_ = -1;
};

class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(FILE *fp) : fp_(fp) {}
    UniqueFile(const UniqueFile &) = delete;
    UniqueFile &operator=(const UniqueFile &) = delete;
    UniqueFile(UniqueFile &&o) noexcept : fp_(o.release()) {}
    UniqueFile &operator=(UniqueFile &&o) noexcept
    {
        reset(o.release());
        return *this;
    }
    ~UniqueFile() { reset(); }

    FILE *get() const { return fp_; }
    explicit operator bool() const { return fp_ != nullptr; }
    FILE *release() { return std::exchange(fp_, nullptr); }
    void reset(FILE *fp = nullptr)
    {
        if (fp_) {
            ::fclose(fp_);
        }
        fp_ = fp;
    }
    int close()
    {
        int rc = fp_ ? ::fclose(fp_) : 0;
        fp_ = nullptr;
        return rc;
    }

private:
    FILE *fp_ = nullptr;
};

struct DirCloser {
    void operator()(DIR *d) const
    {
        if (d) {
            ::closedir(d);
        }
    }
};

struct FreeDeleter {
    void operator()(void *p) const { ::free(p); }
};

// Runs a clean-up when the scope is left, unless dismissed.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;
    ~ScopeExit()
    {
        if (armed_) {
            f_();
        }
    }
    void dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

}  // namespace ovri
