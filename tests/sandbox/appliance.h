// A throwaway appliance for tests and the demo: the real programs run in it
// against fixed appliance paths ("/tmp/update.progress", "/dev/ovriboot2",
// "/volume1", ...) without ever touching this machine's own.
//
// The root is an overlay of this machine's "/" with a private tmpfs upper
// layer; "/tmp", "/run", "/var/log" are tmpfs; "/dev" is a private tmpfs
// with null, zero, urandom, full and the nodes a case adds; "/proc" is fresh
// for each run, with a tmpfs over "/proc/sys/kernel" that holds the
// appliance's kernel files; syslog lines sent to "/dev/log" are captured.
// Programs run chrooted in private mount, PID and IPC namespaces; one IPC
// namespace is shared by all runs of one appliance.
//
// Every setup failure throws std::runtime_error with the reason: a test that
// cannot get root, namespaces or loop devices fails loudly.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sandbox {

// Moves this process into a mount namespace of its own whose mounts do not
// propagate, so that every mount an appliance makes dies with the process,
// even when it crashes. Call it first thing in main, while the process has
// one thread (the shared test main does). Returns "" or the reason it
// failed; an Appliance then refuses to be built, giving that reason. An
// Appliance built without it calls it itself.
std::string isolateMounts();

// The preloaded stand-ins as programs in the appliance name them in
// LD_PRELOAD; they lead to the built libraries.
inline constexpr char kHwStandinLib[] = "/usr/lib/ovri-standins/libovri_hw_standin.so";
inline constexpr char kProgressRecorderLib[] = "/usr/lib/ovri-standins/libovri_progress_recorder.so";
inline constexpr char kCallWrapperLib[] = "/usr/lib/ovri-standins/libovri_call_wrapper.so";

struct Options {
    bool initrd = true;          // "/initrd" present; absent means a network installation
    std::string hwVersion = "DS0000";       // "/proc/sys/kernel/ovri_hw_version"
    std::string installFlag = "0";          // "/proc/sys/kernel/ovri_install_flag"
    // "/volume1": a tmpfs of this size in bytes (0: no volume at all).
    uint64_t volumeBytes = 256ull << 20;
    bool standIns = true;        // install the platform stand-ins (cksum, sfdisk, insmod, rmmod, poweroff)
};

struct SyslogLine {
    int facility;       // LOG_USER, LOG_AUTHPRIV ... (already shifted, as <syslog.h> defines them)
    int severity;       // LOG_ERR, LOG_INFO ...
    std::string ident;  // the tag before ':' or '['
    std::string text;   // the message, without the trailing line end
    int pid = 0;        // the [pid] of the header, 0 when absent
};

struct RunResult {
    int exitCode = -1;  // exit status 0..255, or -1 when killed
    int signal = 0;     // the signal that killed it, else 0
    std::string out;    // standard output
    std::string err;    // standard error
};

struct RunOptions {
    std::string cwd = "/";                       // inside the appliance
    std::map<std::string, std::string> env;      // added to PATH=/usr/sbin:/usr/bin:/sbin:/bin
    std::string stdinText;
    // Called about every tickMs while the program runs (the demo shows the
    // progress file with it).
    std::function<void()> onTick;
    int tickMs = 50;
    // The run is killed (RunResult::signal SIGKILL) after this many seconds; 0: never.
    int timeoutSeconds = 0;
};

class Appliance {
public:
    explicit Appliance(const Options &options = {});
    ~Appliance();
    Appliance(const Appliance &) = delete;
    Appliance &operator=(const Appliance &) = delete;

    // Where a path inside the appliance is, seen from the test process.
    std::string hostPath(const std::string &inside) const;

    // Files inside the appliance (parents are made as needed).
    void writeFile(const std::string &inside, const std::string &content, mode_t mode = 0644,
                   uid_t uid = 0, gid_t gid = 0);
    std::string readFile(const std::string &inside) const;  // throws when missing
    bool exists(const std::string &inside) const;         // lstat, so a dangling link exists
    void makeDir(const std::string &inside, mode_t mode = 0755, uid_t uid = 0, gid_t gid = 0);
    void symlink(const std::string &target, const std::string &inside);
    void remove(const std::string &inside);               // recursive, never follows links
    void copyIn(const std::string &hostFile, const std::string &inside, mode_t mode = 0755);

    // A loop device backed by a sparse image of the given size, made with
    // mkfs of the type ("ext2", "ext4") or left raw (empty type), with a
    // block node at devInside ("/dev/ovriboot2", "/dev/md0", "/dev/sda1").
    // Returns the image's host path. Loops are detached with the appliance.
    std::string addLoopDevice(const std::string &devInside, uint64_t bytes, const std::string &fsType);
    // Writes files into a loop device's file system (mounts it briefly).
    void writeFileOnDevice(const std::string &devInside, const std::string &pathOnFs,
                           const std::string &content, mode_t mode = 0644);
    std::string readFileOnDevice(const std::string &devInside, const std::string &pathOnFs);
    // Mounts a device or a tmpfs inside the appliance, for the runs to see.
    void mountDevice(const std::string &devInside, const std::string &mountPointInside,
                     const std::string &fsType, bool readOnly = false);
    void mountTmpfs(const std::string &mountPointInside, uint64_t bytes);
    // A character or block node in the appliance's private /dev.
    void addDeviceNode(const std::string &inside, mode_t typeAndMode, dev_t dev);

    // Runs a program inside (chrooted, fresh PID namespace and /proc).
    RunResult run(const std::vector<std::string> &argv, const RunOptions &options = {});
    // Runs a function inside, in a forked child; returns its exit status
    // (the function's result), or 128 + signal when it was killed. A gtest
    // failure inside the child makes the status non-zero; use it with
    // EXPECT_EQ(appliance.call(...), 0).
    int call(const std::function<int()> &fn);

    // Every line logged so far, oldest first.
    std::vector<SyslogLine> syslog();
    // True when some captured line's text equals the given text exactly.
    bool logged(const std::string &text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sandbox
