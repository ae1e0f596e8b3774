// Keeps every record a program writes into the progress file, in the order
// written, for a test to read afterwards; preloaded (LD_PRELOAD) into the
// programs a test runs in the appliance sandbox.
//
// A writer puts its record into the file while it holds the file's flock and
// lets the lock go once the record is in; a reader takes the lock to see one
// whole record. So the moment a writer asks to unlock the progress file is
// the one moment its record stands whole in the file and no other writer can
// change it: there the file's content is appended, as one line, to the
// recording. Every call, that one included, then goes on to the real flock
// unchanged, with the errno the program had.
//
// The progress file is the regular file that stands under its name itself:
// the descriptor's file must be the one lstat finds at the path, so a link
// there, or a descriptor of any other file, is never taken for it. Only a
// descriptor open for writing is a writer's; a reader's unlock is no record.
//
// Settings, from the environment:
//   OVRI_PROGRESS_RECORDING  the file the records are appended to, one per
//                            line, as the file held them (blanks kept);
//                            unset, nothing is recorded
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/unique.h"

namespace {

constexpr const char *kProgressFile = "/tmp/update.progress";
constexpr size_t kRecordMax = 4096;

using FlockFn = int (*)(int, int);

bool IsProgressWriter(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
        return false;
    }
    struct stat opened;
    struct stat named;
    return fstat(fd, &opened) == 0 && lstat(kProgressFile, &named) == 0 && S_ISREG(opened.st_mode) &&
           S_ISREG(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The file's content from its start, read without moving the writer's offset.
std::string Content(int fd)
{
    std::string text;
    char buf[256];
    for (;;) {
        const ssize_t n = pread(fd, buf, sizeof(buf), static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || text.size() + static_cast<size_t>(n) > kRecordMax) {
            return text;
        }
        text.append(buf, static_cast<size_t>(n));
    }
}

// One write with O_APPEND, so that records of several processes never mix.
void Append(const char *recording, const std::string &line)
{
    ovri::UniqueFd out(open(recording, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out) {
        ssize_t ignored = write(out.get(), line.data(), line.size());
        (void)ignored;
    }
}

}  // namespace

extern "C" int flock(int fd, int operation)
{
    static const FlockFn real = reinterpret_cast<FlockFn>(dlsym(RTLD_NEXT, "flock"));
    const int savedErrno = errno;
    const char *recording = getenv("OVRI_PROGRESS_RECORDING");
    if (recording && *recording && (operation & ~LOCK_NB) == LOCK_UN && IsProgressWriter(fd)) {
        Append(recording, Content(fd) + "\n");
    }
    errno = savedErrno;
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, operation);
}
