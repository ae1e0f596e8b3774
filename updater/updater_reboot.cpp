// The reboot guard: the updater in the place of the system's reboot program,
// and the power cycle that a reboot becomes while it stands there.
#include "updater/updater_reboot.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include "base/atomic_replace.h"
#include "base/base.h"
#include "base/proc_owner.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/hw.h"
#include "updater/updater_run_state.h"

namespace {

constexpr char kReboot[] = "/sbin/reboot";
constexpr char kRebootBak[] = "/sbin/reboot.bak";
constexpr char kHalt[] = "/sbin/halt";
constexpr char kPoweroff[] = "/sbin/poweroff";
constexpr char kHarbordPidFile[] = "/var/run/harbord.pid";
constexpr char kHarbord[] = "harbord";
constexpr int kHarbordLooks = 5;
constexpr unsigned kHarbordKillWait = 3;
// Read and write, type 'K', number 5, 7 bytes: seconds, minutes, hours,
// then four bytes the guard does not use.
constexpr unsigned long kClockRequest = 0xC0074B05;
constexpr uint8_t kEveryDay = 0x7F;

bool IsInstalledSystem()
{
    return access(ovri::path::kInitrd, F_OK) == 0;
}

// Makes the program at target anew with a tool ("/bin/cp -af" or "/bin/ln
// -sf") under a temporary name beside it and renames it into place, so the
// old program stays until the new one is whole. The atomic replacement of
// written content does not fit: the tool makes the file, keeping the
// source's owner and mode, or a link that has none. The temporary name is
// reserved by an empty file, which the tool replaces (hence its -f). The
// tool runs in the current directory, where the replacement "updater" is
// found, and what it says about a program it could not make reaches the
// updater's output. 0; the tool's exit status as the shell gives it (128 +
// the signal that killed it, 255 when it could not be run); -1 when no
// temporary name could be had or the copy could not be synced or renamed.
int PutInPlace(const char *tool, const char *option, const char *source, const char *target)
{
    char temp[64];
    snprintf(temp, sizeof(temp), "%s.XXXXXX", target);
    ovri::UniqueFd reserved(mkostemp(temp, O_CLOEXEC));
    if (!reserved) {
        return -1;
    }
    reserved.reset();
    auto removeTemp = ovri::ScopeExit([&temp] { unlink(temp); });
    const char *const argv[] = {tool, option, "--", source, temp, nullptr};
    if (int rc = UPDTToolShellCode(UPDTToolRun(tool, argv)); rc != 0) {
        return rc;
    }
    // A power cut after the rename must not leave an empty program under
    // the name; a link made by ln has no data of its own to sync.
    ovri::UniqueFd copy(open(temp, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (copy && fsync(copy.get()) != 0) {
        return -1;
    }
    copy.reset();
    if (rename(temp, target) != 0) {
        return -1;
    }
    removeTemp.dismiss();
    ovri::file::SyncParentDir(target);
    return 0;
}

// A program of "/sbin" to make anew, and what to log when that fails.
struct Program {
    const char *path;
    const char *failure;
};

// Makes each program in turn with the tool from the source; the first
// failure is logged and its result returned.
int PutAllInPlace(const char *tool, const char *option, const char *source, std::initializer_list<Program> programs)
{
    for (const Program &program : programs) {
        if (int rc = PutInPlace(tool, option, source, program.path); rc != 0) {
            LOGE("%s", program.failure);
            return rc;
        }
    }
    return 0;
}

// Whether the process is the daemon harbord, by the name the kernel keeps
// for it.
bool IsHarbord(int pid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/comm", pid);
    ovri::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    char name[32] = {};
    if (read(fd.get(), name, sizeof(name) - 1) <= 0) {
        return false;
    }
    name[strcspn(name, "\n")] = '\0';
    return strcmp(name, kHarbord) == 0;
}

// Whether the process still runs: through its descriptor, or where the
// kernel has none to give (older than Linux 5.3, or a seccomp policy that
// refuses the calls) by its number, as long as that number is harbord's.
bool HarbordAlive(const ovri::UniqueFd &daemon, int pid)
{
    if (daemon) {
        if (ovri::proc::PidfdSignal(daemon.get(), 0) == 0) {
            return true;
        }
        if (errno == ESRCH) {
            return false;
        }
    }
    return OLIBCProcAlive(pid) == 1 && IsHarbord(pid);
}

// The daemon rewrites the power-on schedule as it goes down, so it must be
// gone before the guard sets its own. The pid file may be stale and its
// number taken by any process since, pid 1 included: only harbord itself is
// waited for and killed. The process descriptor holds on to the process it
// was opened for, so a number taken over later is never signalled; without
// one, the name is looked at again right before the kill.
void HarbordWait(int pid)
{
    ovri::UniqueFd daemon(ovri::proc::PidfdOpen(pid));
    if (!daemon && errno == ESRCH) {
        return;
    }
    if (!IsHarbord(pid)) {
        if (OLIBCProcAlive(pid) == 1) {
            LOGE("process %d of %s is not harbord; not waiting for it", pid, kHarbordPidFile);
        }
        return;
    }
    for (int left = kHarbordLooks; left > 0; --left) {
        if (!HarbordAlive(daemon, pid)) {
            return;
        }
        LOGE("Waiting for harbord terminatation --- %d", left);
        sleep(1);
    }
    LOGE("Send SIGKILL to Harbord");
    if (!daemon || ovri::proc::PidfdSignal(daemon.get(), SIGKILL) != 0) {
        if (IsHarbord(pid)) {
            kill(pid, SIGKILL);
        }
    }
    sleep(kHarbordKillWait);
}

struct ClockTime {
    int second;
    int minute;
    int hour;
};

bool SystemClock(ClockTime *pTime)
{
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) {
        LOGE("Failed to get current time.");
        return false;
    }
    *pTime = {local.tm_sec, local.tm_min, local.tm_hour};
    return true;
}

bool HardwareClock(ClockTime *pTime)
{
    ovri::UniqueFd fd(OVRIBiosOpen());
    if (!fd) {
        LOGE("Failed to get device.");
        return false;
    }
    uint8_t record[7] = {};
    if (ioctl(fd.get(), kClockRequest, record) < 0) {
        LOGE("Failed to get current time.");
        return false;
    }
    *pTime = {record[0], record[1], record[2]};
    return true;
}

}  // namespace

int UPDTRebootSetNextPowerOn(void)
{
    int pid = OLIBCProcReadPidFile(kHarbordPidFile);
    if (pid > 0) {
        HarbordWait(pid);
    }
    // The installed system reads its own clock; the installer's ramdisk has
    // only the hardware's, which is nearer the moment the hardware compares.
    ClockTime now;
    int lead;
    if (IsInstalledSystem()) {
        if (!SystemClock(&now)) {
            return -1;
        }
        lead = 2;
    } else {
        if (!HardwareClock(&now)) {
            return -1;
        }
        lead = 1;
    }
    int minute = now.minute + lead + (now.second > 29 ? 1 : 0);
    int hour = now.hour;
    if (minute > 59) {
        hour += 1;
        minute -= 60;
    }
    if (hour > 23) {
        hour -= 24;
    }
    AUTO_POWER_ON schedule = {};
    schedule.count = 1;
    schedule.enabled = 1;
    schedule.entries[0] = {static_cast<uint8_t>(minute), static_cast<uint8_t>(hour), kEveryDay};
    if (OVRIExternalAutoPowerOnHWSet(&schedule) < 0) {
        LOGE("Failed to set next power-on. please do it manually.");
        return -1;
    }
    return 0;
}

int UPDTRebootBinaryReplace(void)
{
    // The system's program is set aside by a second name, so "/sbin/reboot"
    // is never missing. A name already there means a replacement stands: a
    // second one would set the updater aside as the system's own program and
    // lose the real one.
    if (link(kReboot, kRebootBak) != 0) {
        if (errno == EEXIST) {
            LOGE("%s exists: the reboot program is already replaced.", kRebootBak);
        } else {
            LOGE("failed to backup reboot binary.");
        }
        return -1;
    }
    if (IsInstalledSystem()) {
        int rc = PutAllInPlace(OVRI_TOOL_CP, "-af", kRebootBak,
                               {{kPoweroff, "failed to create new poweroff."}, {kHalt, "failed to create new halt."}});
        if (rc != 0) {
            return rc;
        }
    }
    return PutAllInPlace(OVRI_TOOL_CP, "-af", "updater", {{kReboot, "failed to create new reboot."}});
}

int UPDTRebootBinaryRestore(void)
{
    struct stat st;
    if (lstat(kRebootBak, &st) != 0) {
        LOGE("backup file does not exist.");
        return -1;
    }
    if (rename(kRebootBak, kReboot) != 0) {
        LOGE("failed to restore reboot binary.");
        return -1;
    }
    // A replacement that stopped before the updater was in place leaves two
    // names of one file, which rename leaves as they are; the set-aside name
    // must go all the same, or no later replacement would be allowed.
    if (lstat(kRebootBak, &st) == 0 && unlink(kRebootBak) != 0) {
        LOGE("failed to restore reboot binary.");
        return -1;
    }
    ovri::file::SyncParentDir(kReboot);
    if (!IsInstalledSystem()) {
        return 0;
    }
    return PutAllInPlace(OVRI_TOOL_LN, "-sf", kReboot,
                         {{kPoweroff, "failed to restore poweroff."}, {kHalt, "failed to restore halt."}});
}

int UPDTRebootAsPowerOff(const char *szArgv0)
{
    if (!szArgv0) {
        LOGE("Invalid parameter.");
        return -1;
    }
    const char *slash = strrchr(szArgv0, '/');
    const char *name = slash ? slash + 1 : szArgv0;
    if (strcmp(name, "reboot") != 0) {
        return 1;
    }
    if (UPDTRebootSetNextPowerOn() != 0) {
        return 0;
    }
    const char *const poweroff[] = {kPoweroff, nullptr};
    UPDTToolRun(kPoweroff, poweroff);
    return 0;
}
