#include "tests/support/ext2_damage.h"

#include <stdexcept>

#include "tests/support/standins.h"

namespace testsupport {

namespace {

const char kCheckTool[] = "/sbin/e2fsck";

}  // namespace

void Debugfs(sandbox::Appliance &a, const std::string &devInside, const std::string &commands)
{
    const std::string script = "/tmp/.debugfs-commands";
    a.writeFile(script, commands);
    sandbox::RunResult r = a.run({"/sbin/debugfs", "-w", "-f", script, devInside});
    // The script is removed before the result is judged, so a failing run leaves no file behind.
    a.remove(script);
    // debugfs answers 0 whatever its commands met: beside its banner, its
    // error stream names what failed.
    const std::string errors = r.err.rfind("debugfs ", 0) == 0 ? r.err.substr(r.err.find('\n') + 1) : r.err;
    // A nonzero exit, or any error line after the banner, throws with the whole error stream.
    if (r.exitCode != 0 || !errors.empty()) {
        throw std::runtime_error("debugfs on " + devInside + " failed: " + r.err);
    }
}

void LeaveNameOnFreedInode(sandbox::Appliance &a, const std::string &devInside, const std::string &pathOnFs)
{
    // Zero links and a deletion time free the inode while its directory entry stays.
    Debugfs(a, devInside,
            "set_inode_field " + pathOnFs + " links_count 0\n" + "set_inode_field " + pathOnFs +
                " dtime 1700000000\n" + "set_super_value state 0\n");
}

void LeaveBlockClaimedTwice(sandbox::Appliance &a, const std::string &devInside, const std::string &pathOnFs,
                            const std::string &otherPathOnFs)
{
    sandbox::RunResult r = a.run({"/sbin/debugfs", "-R", "blocks " + otherPathOnFs, devInside});
    // Output "1234 1235\n" gives "1234"; empty output gives an empty block and throws below.
    const std::string block = r.out.substr(0, r.out.find_first_of(" \n"));
    if (r.exitCode != 0 || block.empty()) {
        throw std::runtime_error("no block of " + otherPathOnFs + " on " + devInside + ": " + r.err);
    }
    // Pointing the file's first block at that number makes both inodes claim the same block.
    Debugfs(a, devInside, "set_inode_field " + pathOnFs + " block[0] " + block + "\nset_super_value state 0\n");
}

void LeaveBeyondRepair(sandbox::Appliance &a, const std::string &devInside)
{
    sandbox::RunResult r = a.run({"/sbin/dumpe2fs", "-h", devInside});
    const std::string key = "Block count:";
    const size_t at = r.out.find(key);
    if (at == std::string::npos) {
        throw std::runtime_error("no block count for " + devInside + ": " + r.err);
    }
    // stol skips the spaces after the key: "Block count:   4096" gives 4096, and 8192 is written
    // back.
    const long blocks = std::stol(r.out.substr(at + key.size()));
    Debugfs(a, devInside, "set_super_value blocks_count " + std::to_string(2 * blocks) + "\nset_super_value state 0\n");
}

void LeaveErrorsAfterYes(sandbox::Appliance &a)
{
    const std::string kept = std::string(kCheckTool) + ".before-yes";
    if (!a.exists(kept)) {
        a.writeFile(kept, a.readFile(kCheckTool), 0755);
    }
    // The wrapper runs the kept check with all arguments, then exits 4 when any argument is
    // exactly -y, otherwise with the check's status.
    a.writeFile(kCheckTool,
                "#!/bin/sh\n# The check in place, then errors left whenever -y was given.\n" + kept +
                    " \"$@\"\nrc=$?\nfor arg; do\n    if [ \"$arg\" = -y ]; then exit 4; fi\ndone\nexit $rc\n",
                0755);
}

int CheckReadOnly(sandbox::Appliance &a, const std::string &devInside)
{
    // Not one of the checks the recording is for.
    const std::string real = std::string(kCheckTool) + ".machine";
    // Preferring the .machine copy keeps this check out of the recorded calls.
    return a.run({a.exists(real) ? real : kCheckTool, "-n", devInside}).exitCode;
}

void RecordChecks(sandbox::Appliance &a)
{
    const std::string real = std::string(kCheckTool) + ".machine";
    if (!a.exists(real)) {
        a.writeFile(real, a.readFile(kCheckTool), 0755);
    }
    // Each call appends its arguments, space-joined, as one line; exec passes the real check's
    // exit status through unchanged.
    a.writeFile(kCheckTool,
                "#!/bin/sh\n# Records each check, then runs the machine's own.\nmkdir -p /var/log/standins\n"
                "echo \"$*\" >> /var/log/standins/e2fsck.calls\nexec " +
                    real + " \"$@\"\n",
                0755);
}

std::vector<std::string> CheckCalls(sandbox::Appliance &a)
{
    return RecordedCalls(a, "e2fsck");
}

}  // namespace testsupport
