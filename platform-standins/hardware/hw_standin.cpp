// Stand-in for the appliance hardware this machine lacks, preloaded
// (LD_PRELOAD) into a program that runs in the appliance sandbox. It answers
// the requests the system makes of
//   - the hardware-control device "/dev/ovribios": the power-on schedule
//     (0xc1344b13, 308 bytes), a controller command (0xc0904b01, 144 bytes)
//     and the hardware clock (0xc0074b05, 7 bytes: seconds, minutes, hours as
//     binary numbers, then four bytes nobody reads);
//   - a flash device "/dev/mtd<n>": its geometry (MEMGETINFO, 0x80204d01,
//     32 bytes);
// when the descriptor is a character device at that path (the sandbox makes
// the node from "/dev/null"'s number, so the program opens it for real).
// Everything else, a regular file or a missing node included, goes to the
// real ioctl and gets the real error.
//
// Settings, from the environment:
//   OVRI_HW_LOG    file to which every answered request is appended as one
//                  line: "<path> <request, 8 hex digits> <the bytes the
//                  program sent, 2 hex digits each>"; and every write to a
//                  partition of the flash model: "<path> write <bytes
//                  taken>", or "<path> write ENOSPC" for a refused one
//   OVRI_HW_CLOCK  "HH:MM:SS" the clock answers (default: now, UTC)
//   OVRI_HW_MTD    "type:flags:size:erasesize:writesize:oobsize" of every
//                  flash device (default: a 16 MiB NOR flash, 64 KiB blocks)
//   OVRI_HW_FAIL   request numbers in hex, comma-separated, that fail with EIO
//   OVRI_HW_FLASH  the file that holds the partition table of a small model
//                  of an MSys flash (see below); set, it makes the regular
//                  files "/dev/mtd0" to "/dev/mtd7" the flash's partitions
//
// The MSys flash model: 967 units of 16384 bytes in eight partitions, the
// regular files "/dev/mtd0" to "/dev/mtd7", whose length is the data the
// partition holds. The table file holds the partitions' sizes as eight
// block counts on one line. On "/dev/mtd0" the model answers
//   - format (0x40044d18, the unit count by value, recorded as 4 bytes):
//     only 967 is taken (else EINVAL); every partition is erased (emptied);
//   - set partition table (0x40084d19, 8 block counts): the counts become
//     the table; more than 967 units in all are refused with EINVAL;
//   - get partition table (0x80084d1a, 8 pairs): each partition's size in
//     bytes and the bytes it holds; EIO when the table cannot be read;
// and MEMGETINFO on every partition, as a flash driver does. Like a flash
// device, a partition takes no byte past its size: a write that reaches its
// end is cut there, and a write at the end fails with ENOSPC.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

constexpr unsigned long kAutoPowerOn = 0xc1344b13;
constexpr unsigned long kBiosCmd = 0xc0904b01;
constexpr unsigned long kClock = 0xc0074b05;
constexpr unsigned long kMtdInfo = 0x80204d01;
constexpr unsigned long kMsysFormat = 0x40044d18;
constexpr unsigned long kMsysSetTable = 0x40084d19;
constexpr unsigned long kMsysGetTable = 0x80084d1a;

// The request's size as Linux encodes it in bits 16 to 29.
size_t RequestSize(unsigned long request)
{
    return (request >> 16) & 0x3fff;
}

std::string PathOf(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return {};
    }
    char link[64];
    char path[4096];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof(path) - 1);
    if (n <= 0) {
        return {};
    }
    return std::string(path, n);
}

bool FlashModelOn()
{
    return getenv("OVRI_HW_FLASH") != nullptr;
}

bool Answers(const std::string &path, unsigned long request)
{
    switch (request) {
    case kMsysFormat:
    case kMsysSetTable:
    case kMsysGetTable:
        return path == "/dev/mtd0" && FlashModelOn();
    case kAutoPowerOn:
    case kBiosCmd:
    case kClock:
        return path == "/dev/ovribios";
    case kMtdInfo:
        return path.rfind("/dev/mtd", 0) == 0;
    default:
        return false;
    }
}

bool MadeToFail(unsigned long request)
{
    const char *list = getenv("OVRI_HW_FAIL");
    if (list == nullptr) {
        return false;
    }
    std::string all = list;
    size_t pos = 0;
    while (pos <= all.size()) {
        const size_t comma = all.find(',', pos);
        const std::string item = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!item.empty() && strtoul(item.c_str(), nullptr, 16) == request) {
            return true;
        }
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    return false;
}

void RecordLine(const std::string &line);

void Record(const std::string &path, unsigned long request, const void *arg, size_t size)
{
    char head[64];
    snprintf(head, sizeof(head), " %08lx ", request);
    std::string line = path + head;
    // What a program sends is what the record holds before the device
    // answers; a read-only request sends nothing.
    if ((request >> 30) & 1) {
        const unsigned char *bytes = static_cast<const unsigned char *>(arg);
        for (size_t i = 0; i < size; ++i) {
            char hex[3];
            snprintf(hex, sizeof(hex), "%02x", bytes[i]);
            line += hex;
        }
    }
    RecordLine(line + '\n');
}

void RecordLine(const std::string &line)
{
    const char *logPath = getenv("OVRI_HW_LOG");
    if (logPath == nullptr) {
        return;
    }
    const int fd = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line.data(), line.size()) < 0) {
            // Nothing to tell: the test finds the line missing.
        }
        close(fd);
    }
}

void AnswerClock(unsigned char *clock)
{
    int hour = 0;
    int minute = 0;
    int second = 0;
    const char *setting = getenv("OVRI_HW_CLOCK");
    if (setting == nullptr || sscanf(setting, "%d:%d:%d", &hour, &minute, &second) != 3) {
        const time_t now = time(nullptr);
        struct tm utc;
        gmtime_r(&now, &utc);
        hour = utc.tm_hour;
        minute = utc.tm_min;
        second = utc.tm_sec;
    }
    memset(clock, 0, RequestSize(kClock));
    clock[0] = static_cast<unsigned char>(second);
    clock[1] = static_cast<unsigned char>(minute);
    clock[2] = static_cast<unsigned char>(hour);
}

void AnswerMtdInfo(struct mtd_info_user *info)
{
    unsigned type = MTD_NORFLASH;
    unsigned flags = MTD_CAP_NORFLASH;
    unsigned size = 16u << 20;
    unsigned erasesize = 64u << 10;
    unsigned writesize = 1;
    unsigned oobsize = 0;
    if (const char *setting = getenv("OVRI_HW_MTD")) {
        sscanf(setting, "%i:%i:%i:%i:%i:%i", reinterpret_cast<int *>(&type), reinterpret_cast<int *>(&flags),
               reinterpret_cast<int *>(&size), reinterpret_cast<int *>(&erasesize),
               reinterpret_cast<int *>(&writesize), reinterpret_cast<int *>(&oobsize));
    }
    memset(info, 0, sizeof(*info));
    info->type = static_cast<__u8>(type);
    info->flags = flags;
    info->size = size;
    info->erasesize = erasesize;
    info->writesize = writesize;
    info->oobsize = oobsize;
}

constexpr int kFlashParts = 8;
constexpr unsigned kFlashUnits = 967;
constexpr unsigned kFlashUnitSize = 16384;

std::string FlashPartitionFile(int i)
{
    return "/dev/mtd" + std::to_string(i);
}

// The flash model's partitions are regular files; any other file keeps the
// real ioctl and its error.
std::string FlashPartitionPath(int fd)
{
    struct stat st;
    if (!FlashModelOn() || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    for (int i = 0; i < kFlashParts; ++i) {
        struct stat part;
        if (stat(FlashPartitionFile(i).c_str(), &part) == 0 && part.st_dev == st.st_dev && part.st_ino == st.st_ino) {
            return FlashPartitionFile(i);
        }
    }
    return {};
}

int Fail(int error)
{
    errno = error;
    return -1;
}

int AnswerMsysFormat(uintptr_t units)
{
    if (units != kFlashUnits) {
        return Fail(EINVAL);
    }
    for (int i = 0; i < kFlashParts; ++i) {
        if (truncate(FlashPartitionFile(i).c_str(), 0) != 0 && errno != ENOENT) {
            return Fail(EIO);
        }
    }
    return 0;
}

int AnswerMsysSetTable(const uint32_t *blocks)
{
    uint64_t units = 0;
    std::string table;
    for (int i = 0; i < kFlashParts; ++i) {
        units += blocks[i];
        table += std::to_string(blocks[i]) + (i + 1 < kFlashParts ? " " : "\n");
    }
    if (units > kFlashUnits) {
        return Fail(EINVAL);
    }
    FILE *fp = fopen(getenv("OVRI_HW_FLASH"), "we");
    if (fp == nullptr) {
        return Fail(EIO);
    }
    const bool written = fputs(table.c_str(), fp) >= 0;
    return fclose(fp) == 0 && written ? 0 : Fail(EIO);
}

// The partitions' sizes in units, as the table file holds them.
bool ReadFlashTable(unsigned (&blocks)[kFlashParts])
{
    FILE *fp = fopen(getenv("OVRI_HW_FLASH"), "re");
    if (fp == nullptr) {
        return false;
    }
    int got = 0;
    while (got < kFlashParts && fscanf(fp, "%u", &blocks[got]) == 1) {
        ++got;
    }
    fclose(fp);
    return got == kFlashParts;
}

int AnswerMsysGetTable(uint32_t *pairs)
{
    unsigned blocks[kFlashParts];
    if (!ReadFlashTable(blocks)) {
        return Fail(EIO);
    }
    for (int i = 0; i < kFlashParts; ++i) {
        struct stat st;
        pairs[2 * i] = blocks[i] * kFlashUnitSize;
        pairs[2 * i + 1] = stat(FlashPartitionFile(i).c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_size) : 0;
    }
    return 0;
}

bool IsMsysRequest(unsigned long request)
{
    return request == kMsysFormat || request == kMsysSetTable || request == kMsysGetTable;
}

// The format's unit count comes by value; the set request's table is the
// eight counts behind the pointer, whatever size its number encodes.
int AnswerMsys(const std::string &path, unsigned long request, void *arg)
{
    const uint32_t units = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    if (request == kMsysFormat) {
        Record(path, request, &units, sizeof(units));
    } else if (arg == nullptr) {
        return Fail(EFAULT);
    } else {
        Record(path, request, arg, request == kMsysSetTable ? kFlashParts * sizeof(uint32_t) : 0);
    }
    if (MadeToFail(request)) {
        return Fail(EIO);
    }
    if (request == kMsysFormat) {
        return AnswerMsysFormat(reinterpret_cast<uintptr_t>(arg));
    }
    if (request == kMsysSetTable) {
        return AnswerMsysSetTable(static_cast<const uint32_t *>(arg));
    }
    return AnswerMsysGetTable(static_cast<uint32_t *>(arg));
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);

    std::string path = PathOf(fd);
    if (path.empty()) {
        path = FlashPartitionPath(fd);
    }
    if (!path.empty() && Answers(path, request) && IsMsysRequest(request)) {
        return AnswerMsys(path, request, arg);
    }
    if (path.empty() || !Answers(path, request)) {
        using RealIoctl = int (*)(int, unsigned long, ...);
        static RealIoctl real = reinterpret_cast<RealIoctl>(dlsym(RTLD_NEXT, "ioctl"));
        return real(fd, request, arg);
    }
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    Record(path, request, arg, RequestSize(request));
    if (MadeToFail(request)) {
        errno = EIO;
        return -1;
    }
    if (request == kClock) {
        AnswerClock(static_cast<unsigned char *>(arg));
    } else if (request == kMtdInfo) {
        AnswerMtdInfo(static_cast<struct mtd_info_user *>(arg));
    }
    return 0;
}

// Writes to a partition of the flash model stop at the partition's size.
extern "C" ssize_t write(int fd, const void *buf, size_t count)
{
    using RealWrite = ssize_t (*)(int, const void *, size_t);
    static RealWrite real = reinterpret_cast<RealWrite>(dlsym(RTLD_NEXT, "write"));
    const int saved = errno;
    const std::string path = FlashPartitionPath(fd);
    unsigned blocks[kFlashParts];
    if (!path.empty() && ReadFlashTable(blocks)) {
        const uint64_t size = static_cast<uint64_t>(blocks[path.back() - '0']) * kFlashUnitSize;
        const off_t pos = lseek(fd, 0, SEEK_CUR);
        if (pos >= 0 && count > 0) {
            if (static_cast<uint64_t>(pos) >= size) {
                RecordLine(path + " write ENOSPC\n");
                return Fail(ENOSPC);
            }
            if (static_cast<uint64_t>(pos) + count > size) {
                count = static_cast<size_t>(size - static_cast<uint64_t>(pos));
            }
        }
        RecordLine(path + " write " + std::to_string(count) + "\n");
    }
    errno = saved;
    return real(fd, buf, count);
}
