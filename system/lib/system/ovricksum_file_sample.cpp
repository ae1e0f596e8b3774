#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_io.h"
#include "base/unique.h"
#include "system/patch.h"

namespace {

// Fixed offsets and values of the special files: all above 1020, the largest
// sum four bytes can give, so that no file's real sample can stand in for one.
constexpr int64_t kBlockOffset = 117, kBlockValue = 2552;
constexpr int64_t kCharOffset = 130, kCharValue = 1814;
constexpr int64_t kFifoOffset = 51, kFifoValue = 1824;
constexpr int64_t kEmptyValue = 2767;

// Reads exactly cb bytes at off: false on an error or a short read.
bool ReadAt(int fd, off_t off, unsigned char *buf, size_t cb)
{
    size_t got = 0;
    while (got < cb) {
        ssize_t r = pread(fd, buf + got, cb - got, off + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

int OvricksumFileSample(const char *path, int64_t *position, int64_t *value, int64_t *size)
{
    if (position == nullptr || value == nullptr || size == nullptr) {
        return OLIBC_ERR_BAD_PARAMETER;
    }
    const int64_t inPos = *position;
    struct stat st;
    if (path == nullptr || lstat(path, &st) != 0) {
        return OLIBC_ERR_STAT;
    }

    int64_t outSize = 0, offset = 0, sum = 0;
    if (S_ISBLK(st.st_mode)) {
        offset = kBlockOffset;
        sum = kBlockValue;
    } else if (S_ISCHR(st.st_mode)) {
        offset = kCharOffset;
        sum = kCharValue;
    } else if (S_ISFIFO(st.st_mode)) {
        offset = kFifoOffset;
        sum = kFifoValue;
    } else if (st.st_size == 0) {
        sum = kEmptyValue;
    } else {
        outSize = st.st_size;
        offset = inPos < 0 ? random() % outSize : inPos - outSize;
        if (offset < 0) {
            return OLIBC_ERR_RANGE;
        }
        if (S_ISLNK(st.st_mode)) {
            // A link is never followed: its sample is its offset alone.
            sum = offset;
        } else {
            // The file was looked at with lstat: a link put in its place since
            // must not be read through, and a FIFO must not hold the open.
            ovri::UniqueFd fd(ovri::file::OpenRegular(path, O_NOFOLLOW));
            if (!fd) {
                return OLIBC_ERR_OPEN;
            }
            // Compared without adding to the offset: a list's position may be
            // as large as the number type holds.
            if (offset >= outSize - 3) {
                if (offset <= 3) {
                    offset = outSize < 4 ? 0 : outSize - 4;
                } else {
                    offset -= 4;
                }
            }
            if (lseek(fd.get(), offset, SEEK_SET) < 0) {
                return OLIBC_ERR_SEEK;
            }
            unsigned char bytes[4] = {0, 0, 0, 0};
            const size_t cb = outSize < 4 ? static_cast<size_t>(outSize) : 4;
            if (!ReadAt(fd.get(), offset, bytes, cb)) {
                return OLIBC_ERR_READ;
            }
            sum = bytes[0] + bytes[1] + bytes[2] + bytes[3];
        }
    }

    *position = offset;
    *value = sum;
    *size = outSize;
    return 0;
}
