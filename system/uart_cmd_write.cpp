/*
 * Delivers a controller command code by one of two routes, chosen by OLIBCConfSupportUart2. The
 * first is the serial line /dev/ttyS1, where UartBytesOf maps the code to a short byte string sent
 * after an optional pause. The second is an ioctl on the device OVRIBiosOpen opens, carrying the
 * code, the given length and the payload. The payload travels only by ioctl. Each write opens its
 * device and closes it again on return.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>

#include <string_view>

#include "base/conf.h"
#include "base/log.h"
#include "base/unique.h"
#include "base/proc.h"
#include "system/hw.h"

namespace {

constexpr unsigned long kBiosCmdRequest = 0xc0904b01;

struct UartBytes {
    std::string_view bytes;
    long pauseMs;  // the controller needs this long before these two
};

UartBytes UartBytesOf(int code)
{
    using namespace std::string_view_literals;
    switch (code) {
    case 0x4002: return {"4"sv, 0};
    case 0x4003: return {"5"sv, 0};
    case 0x5100: return {"B"sv, 0};
    case 0x5101: return {"@"sv, 0};
    case 0x5102: return {"A"sv, 0};
    case 0x5200: return {"8"sv, 0};
    case 0x5201: return {":"sv, 0};
    case 0x5202: return {";"sv, 0};
    case 0x5203: return {"7"sv, 0};
    case 0x5204: return {"9"sv, 0};
    case 0x5205: return {"LA1"sv, 0};
    case 0x5206: return {"LA2"sv, 0};
    case 0x5207: return {"LA3"sv, 0};
    case 0x5301: return {"3"sv, 1200};
    case 0x5302: return {"2"sv, 600};
    case 0x5400: return {"1"sv, 0};
    case 0x5500: return {"q"sv, 0};
    case 0x5600: return {"p"sv, 0};
    case 0x5700: return {"s"sv, 0};
    case 0x5701: return {"r"sv, 0};
    case 0x5800: return {"u"sv, 0};
    case 0x5801: return {"t"sv, 0};
    default: break;
    }
    // Codes without an entry of their own fall back on their second byte: 0x1003 gives "8", and
    // 0x7000 gives "\0"sv, which is one NUL byte long.
    switch ((code >> 8) & 0xff) {
    case 0x08:
    case 0x10: return {"8"sv, 0};
    case 0x09:
    case 0x11: return {";"sv, 0};
    default: return {"\0"sv, 0};
    }
}

void PauseMs(long ms)
{
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    // On EINTR, nanosleep stores the time still left in left, so the loop sleeps only the
    // remainder; 1200 ms starts as {1, 200000000}.
    while (nanosleep(&left, &left) < 0 && errno == EINTR) {
    }
}

int UartWrite(int code)
{
    const UartBytes cmd = UartBytesOf(code);
    if (cmd.pauseMs > 0) {
        PauseMs(cmd.pauseMs);
    }
    ovri::UniqueFd fd(open("/dev/ttyS1", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        LOGE_TEXT("open uart2 error, error=(%d)%s", err, strerror(err));
        return -1;
    }
    OLIBCTtyRawSet(fd.get());
    if (OLIBCProcWrite(fd.get(), cmd.bytes.data(), cmd.bytes.size()) <= 0) {
        const int err = errno;
        LOGE_TEXT("write to uart2 error, error=(%d)%s", err, strerror(err));
        return -1;
    }
    return 0;
}

int BiosWrite(int code, int cbData, const char *pData)
{
    BIOS_CMD cmd = {};
    cmd.code = code;
    cmd.length = cbData;
    if (pData != nullptr) {
        // At most one byte less than the field is copied, so the zeroed last byte of cmd.data
        // always ends the string.
        const size_t n = static_cast<size_t>(cbData) < sizeof(cmd.data) - 1 ? cbData : sizeof(cmd.data) - 1;
        // The controller takes a string: the data up to its first NUL, padded.
        strncpy(cmd.data, pData, n);
    }
    ovri::UniqueFd fd(OVRIBiosOpen());
    if (!fd) {
        return -1;
    }
    return ioctl(fd.get(), kBiosCmdRequest, &cmd);
}

}  // namespace

int OVRIUartCmdWrite(int code, int cbData, const char *pData)
{
    // The payload check comes first: (c, -1, nullptr) gives -1, while (c, -1, p) gives 0 with
    // nothing sent.
    if (cbData != 0 && pData == nullptr) {
        return -1;
    }
    const bool serialLine = OLIBCConfSupportUart2();
    if (cbData < 0) {
        return 0;
    }
    if (serialLine) {
        return UartWrite(code);
    }
    return BiosWrite(code, cbData, pData);
}
