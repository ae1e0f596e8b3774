// Hardware, disks and high availability: the system device, disk
// partitions, the hardware version, flash geometry, the hardware-control
// device with its power-on schedule and commands, and the high-availability
// state.
#pragma once

#include <mtd/mtd-user.h>

#include <stdint.h>

#include "base/base.h"

#define AUTO_POWER_ON_MAX 100

// One power-on time: minute 0..59, hour 0..23, weekday mask (bits 0..6 are
// the seven days in order, bit 0 following bit 6).
typedef struct __attribute__((packed)) {
    uint8_t minute;
    uint8_t hour;
    uint8_t weekdays;
} AUTO_POWER_ON_ENTRY;

// The power-on schedule exactly as the hardware-control device takes it.
typedef struct __attribute__((packed)) {
    int32_t count;    // entries in use, 0..AUTO_POWER_ON_MAX
    int32_t enabled;  // 0 off, any other value on
    AUTO_POWER_ON_ENTRY entries[AUTO_POWER_ON_MAX];
} AUTO_POWER_ON;

// One command for the hardware-control device.
typedef struct {
    int64_t code;
    int64_t length;
    char data[128];
} BIOS_CMD;

#ifdef __cplusplus
static_assert(sizeof(AUTO_POWER_ON) == 308, "the device takes 308 bytes");
static_assert(sizeof(BIOS_CMD) == 144, "the device takes 144 bytes");
#endif

namespace ovri::hw {
// The system's RAID array, the system device of RAID models.
inline constexpr char kRaidSystemDevice[] = "/dev/md0";
}  // namespace ovri::hw

// "/dev/md0" on RAID models, else "/dev/sda1", cut to the buffer: 0 or -1.
int OVRIDiskSysDevicePathGet(char *szDevPath, int cbDevPath);
// Size in sectors of a partition of a disk ("sda" or "/dev/sda"), with its
// start sector and type; -1 on any failure (outputs untouched then).
int64_t OVRIDiskPartitionInfoGet(int partNo, const char *szDisk, uint64_t *pStart, uint64_t *pType);
// The hardware version string the kernel publishes: 0 or -1.
int OVRIHWVersionGet(char *szBuf, int cbBuf);
// Flash device geometry into the caller's record of cbInfo bytes (>= 32).
int OVRIMTDGetDeviceInfo(const char *szDevice, struct mtd_info_user *pInfo, unsigned cbInfo);
// A descriptor of the hardware-control device, read-write, or -1.
int OVRIBiosOpen(void);
// Sends a command to the hardware controller (serial line or device).
int OVRIUartCmdWrite(int code, int cbData, const char *pData);
// Hands a power-on schedule given in local time to the hardware in UTC.
int OVRIExternalAutoPowerOnHWSet(const AUTO_POWER_ON *pAutoPowerOn);
// High availability: 1 when the pair runs / this node is the active one.
int OVRIHAIsRunning(void);
int OVRIHAIsActive(void);
