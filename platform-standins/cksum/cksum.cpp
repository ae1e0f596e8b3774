// Stand-in for the appliance's /usr/bin/cksum. The appliance's tool takes
// "-o 3" for the 32-bit CRC of ISO 3309 (the one of zlib and Ethernet) and
// prints "checksum size name" per file, the checksum in decimal; without a
// name it sums standard input and prints "checksum size". This machine's
// cksum lacks that algorithm. Every other use goes to this machine's own
// cksum, kept beside this program as /usr/bin/cksum.machine.
//
// A program rather than a script: the upgrade runs of the tests sum every
// boot image several times, and a pipeline of tools for each sum was most
// of their work.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char kMachineCksum[] = "/usr/bin/cksum.machine";

std::array<uint32_t, 256> CrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

// Sums what the descriptor holds; false when a read fails.
bool Sum(int fd, uint32_t *crc, uint64_t *size)
{
    static const std::array<uint32_t, 256> table = CrcTable();
    static unsigned char buf[1 << 16];
    uint32_t c = 0xFFFFFFFFu;
    uint64_t total = 0;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            c = table[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
        }
        total += static_cast<uint64_t>(n);
    }
    *crc = c ^ 0xFFFFFFFFu;
    *size = total;
    return true;
}

int SumFile(const char *path)
{
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "cksum: %s: Is a directory\n", path);
        return 1;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cksum: %s: No such file or directory\n", path);
        return 1;
    }
    uint32_t crc = 0;
    uint64_t size = 0;
    bool ok = Sum(fd, &crc, &size);
    close(fd);
    if (!ok) {
        std::fprintf(stderr, "cksum: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    std::printf("%u %llu %s\n", crc, static_cast<unsigned long long>(size), path);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || std::strcmp(argv[1], "-o") != 0 || std::strcmp(argv[2], "3") != 0) {
        execv(kMachineCksum, argv);
        std::fprintf(stderr, "cksum: cannot run %s: %s\n", kMachineCksum, std::strerror(errno));
        return 1;
    }
    int first = 3;
    if (first < argc && std::strcmp(argv[first], "--") == 0) {
        ++first;
    }
    if (first == argc) {
        uint32_t crc = 0;
        uint64_t size = 0;
        if (!Sum(STDIN_FILENO, &crc, &size)) {
            std::fprintf(stderr, "cksum: -: %s\n", std::strerror(errno));
            return 1;
        }
        std::printf("%u %llu\n", crc, static_cast<unsigned long long>(size));
        return 0;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        if (SumFile(argv[i]) != 0) {
            status = 1;
        }
    }
    return std::fflush(stdout) == 0 ? status : 1;
}
