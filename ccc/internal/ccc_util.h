// What the cluster operations share: the cluster's files and programs, the
// steps of the preparation that are also asked on their own, the root
// critical section and the log line. Internal to the cluster code and its
// tests.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <sys/types.h>

#include "base/error.h"
#include "base/log.h"

namespace ovri::ccc {

inline constexpr char kInfoConf[] = "/usr/ovri/etc/ccc/cccinfo.conf";
inline constexpr char kIncompatibleUpgrading[] = "/usr/ovri/etc/ccc/incompatible.upgrading";
inline constexpr char kForceIncompatible[] = "/tmp/.ccc.force.incompatible.upgrade";
inline constexpr char kRecordOverwrite[] = "/tmp/ccc.compatibility.record.overwrite.qc";

inline constexpr char kCccTool[] = "/var/packages/Dodizeroverozi/target/bin/ovriccctool";
inline constexpr char kSystemPrepare[] = "/usr/ovri/bin/ovricccupgradeprepare";
inline constexpr char kPackagePrepare[] = "/var/packages/Dodizeroverozi/target/bin/ovricccupgradeprepare";
inline constexpr char kGuestTool[] = "/var/packages/Dodizeroverozi/target/bin/ovricccguest";

// The oldest build the cluster takes without an incompatible upgrade.
inline constexpr int kDefaultFloorBuild = 14888;
inline constexpr int kDefaultFloorSmallfix = 0;

// A value read from a key-value file as a decimal number: empty text gives
// 0, text after the digits is ignored, and a number beyond an int is held at
// its limit rather than wrapped.
inline int DecimalValue(const char *szText)
{
    long value = strtol(szText, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

// The effective ids noted on entering the root critical section.
struct ROOT_SECTION {
    uid_t euid;
    gid_t egid;
};

// Takes root as the effective user and group for the body that follows;
// failures are logged and the body runs all the same.
void ENTERCriticalSection(ROOT_SECTION *pSection);
// Puts the noted effective ids back.
void LEAVECriticalSection(const ROOT_SECTION *pSection);

// The section as a scope, so that every way out of the body gives the ids
// back.
class RootCriticalSection {
public:
    RootCriticalSection() { ENTERCriticalSection(&section_); }
    ~RootCriticalSection() { LEAVECriticalSection(&section_); }
    RootCriticalSection(const RootCriticalSection &) = delete;
    RootCriticalSection &operator=(const RootCriticalSection &) = delete;

private:
    ROOT_SECTION section_{};
};

}  // namespace ovri::ccc

// 1 when the cluster is already in an incompatible upgrade, else 0.
int CCCIsIncompatibleUpgrading(void);
// The running system's build and small-fix numbers: 0, or -1 on a NULL
// argument or a build number that cannot be read.
int CCCSystemBuildGet(int *build, int *smallfix);
// The compatibility floor, from the override file when it holds both values,
// else the default: 0, or -1 on a NULL argument.
int CCCCompatibilityRecordGet(int *vernum, int *critnum);
// 0 compatible, 2 incompatible, 1 when it cannot tell.
int CCCCompatibilityCheck(void);
