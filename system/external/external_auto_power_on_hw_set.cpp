#include <string.h>
#include <sys/ioctl.h>
#include <time.h>

#include "base/error.h"
#include "base/unique.h"
#include "system/hw.h"

namespace {

constexpr unsigned long kAutoPowerOnRequest = 0xc1344b13;

// Seconds to add to a local wall-clock time to get UTC, daylight saving
// included.
long LocalToUtcOffset()
{
    tzset();
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    long shift = 0;
    if (local.tm_isdst == 1) {
        struct tm standard = local;
        standard.tm_isdst = 0;
        shift = static_cast<long>(mktime(&standard) - now);
    }
    return timezone - shift;
}

bool EntriesInRange(const AUTO_POWER_ON &schedule)
{
    for (int i = 0; i < schedule.count; ++i) {
        if (schedule.entries[i].minute > 59 || schedule.entries[i].hour > 23) {
            return false;
        }
    }
    return true;
}

// The entries of a schedule given in local time, moved to UTC. A time that
// crosses midnight moves its weekdays with it.
bool ConvertToUtc(const AUTO_POWER_ON &local, AUTO_POWER_ON *pUtc)
{
    static const uint8_t kDayBit[] = {0x40, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x01};
    const long offset = LocalToUtcOffset();
    const long hourOffset = offset / 3600;
    const long minuteOffset = (offset % 3600) / 60;

    for (int i = 0; i < local.count; ++i) {
        const AUTO_POWER_ON_ENTRY &in = local.entries[i];
        AUTO_POWER_ON_ENTRY &out = pUtc->entries[i];
        long minute = in.minute + minuteOffset;
        long carry = 0;
        if (minute < 0) {
            carry = -1;
            minute += 60;
        } else if (minute >= 60) {
            carry = 1;
            minute -= 60;
        }
        const long hour = in.hour + carry + hourOffset + 24;
        const long day = hour / 24;
        // Zones a whole day or more from UTC cannot be expressed in a
        // weekly schedule.
        if (hour < 0 || day > 2) {
            return false;
        }
        out.minute = static_cast<uint8_t>(minute);
        out.hour = static_cast<uint8_t>(hour % 24);
        out.weekdays = 0;
        for (int c = 0; c < 7; ++c) {
            if (in.weekdays & (1u << c)) {
                out.weekdays |= kDayBit[c + day];
            }
        }
    }
    return true;
}

}  // namespace

int OVRIExternalAutoPowerOnHWSet(const AUTO_POWER_ON *pAutoPowerOn)
{
    if (pAutoPowerOn == nullptr || pAutoPowerOn->count > AUTO_POWER_ON_MAX) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The device writes its answer back into the record, so even the
    // unchanged schedule goes out from a copy of our own.
    AUTO_POWER_ON local;
    memcpy(&local, pAutoPowerOn, sizeof(local));
    if (local.enabled != 0 && !EntriesInRange(local)) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }

    ovri::UniqueFd fd(OVRIBiosOpen());
    if (!fd) {
        return -1;
    }
    AUTO_POWER_ON utc = {};
    utc.count = local.count;
    utc.enabled = local.enabled;
    AUTO_POWER_ON *pSend = &local;
    if (local.enabled != 0) {
        if (!ConvertToUtc(local, &utc)) {
            OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
            return -1;
        }
        pSend = &utc;
    }
    if (ioctl(fd.get(), kAutoPowerOnRequest, pSend) < 0) {
        return -1;
    }
    OVRIUartCmdWrite(local.enabled != 0 ? 0x5700 : 0x5701, 0, nullptr);
    return 0;
}
