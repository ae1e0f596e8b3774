// The boot loader on the factory partition and the BIOS flash, in the
// appliance: a real ext2 factory partition on a loop device, a patch folder
// with its loaders, checksum list and version file, the appliance's checksum
// tool, the flash tool as a recording fixture, and the module tools as the
// platform's recording stand-ins. The partition is read back afterwards.
#include <ctype.h>
#include <mntent.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/sandbox/appliance.h"
#include "tests/support/case_rows.h"
#include "tests/support/ext2_damage.h"
#include "tests/support/log_match.h"
#include "tests/support/standins.h"
#include "updater/updater_factory.h"
#include "updater/updater_run_state.h"

namespace {

// The folder that the bench writes the patch into, and the one that Result enters by default
// before each call.
const std::string kPatch = "/volume1/patch";
// The loader's file name, both in the patch and under EFI/boot on the partition; the tests expect
// the old-model loader to be installed under this name too.
const std::string kLoader = "OvriBootLoader.efi";
// The patch's old-model loader; the tests never expect a file of this name on the partition.
const std::string kOldLoader = "grub.oldmodel";

using logmatch::HasMessage;

// File contents that differ from each other in every few bytes.
std::string Bytes(size_t n, int seed)
{
    // The output depends only on n and seed, so the same file can be rebuilt for comparison.
    // Bytes(3000, 1) and Bytes(3000, 9) have the same size but different contents, and that pair
    // is how a damaged loader is made.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 977) ^ (i >> 5));
    }
    return s;
}

std::string Replace(std::string s, const std::string &from, const std::string &to)
{
    // The search goes on after the inserted text, so a replacement that contains from is not
    // replaced again: Replace("aa", "a", "ab") gives "aba" after the first match, then "abab", and
    // stops.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
        s.replace(at, from.size(), to);
    }
    return s;
}

// Every file and folder of the factory partition, by path: a folder maps
// to "<dir>", a file to its mode and bytes (short texts as they are, other
// contents by size and hash, so that a difference reads well). Read inside
// the appliance.
using Files = std::map<std::string, std::string>;

// Short printable text (at most 64 bytes, with only printable characters or newlines) is kept
// whole after the mode in octal. For example, 0100644 with "GRUB_VERSION=3\n" gives "100644
// GRUB_VERSION=3\n". Anything else becomes the mode, the size and a std::hash, so two descriptions
// match only when mode, size and hash all match.
std::string Describe(mode_t mode, const std::string &bytes)
{
    char text[96];
    if (bytes.size() <= 64 && bytes.find_first_of(std::string("\0", 1)) == std::string::npos &&
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\n' || isprint(static_cast<unsigned char>(c)); })) {
        snprintf(text, sizeof(text), "%06o ", mode);
        return text + bytes;
    }
    snprintf(text, sizeof(text), "%06o %zu bytes #%016zx", mode, bytes.size(), std::hash<std::string>{}(bytes));
    return text;
}

// Mounts the partition read-only inside the appliance and writes every entry to a file as path,
// length and value. The host then parses that file back. The length prefix lets a value hold
// newlines.
Files PartitionFiles(sandbox::Appliance &a)
{
    const std::string out = "/tmp/.partition-files";
    // The walk has to run inside the appliance, where /dev/ovriboot1 exists; its result reaches
    // the host only through the out file.
    int rc = a.call([&] {
        const char *mnt = "/run/partition-files";
        mkdir(mnt, 0700);
        // If the mount fails, the call returns 1, and the EXPECT_EQ below reports it.
        if (mount("/dev/ovriboot1", mnt, "ext2", MS_RDONLY, nullptr) != 0) {
            return 1;
        }
        std::ofstream o(out, std::ios::binary);
        namespace fs = std::filesystem;
        std::vector<fs::path> paths;
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(mnt)) {
            paths.push_back(e.path());
        }
        std::sort(paths.begin(), paths.end());
        for (const fs::path &p : paths) {
            std::string rel = p.lexically_relative(mnt).string();
            struct stat st;
            lstat(p.c_str(), &st);
            std::string value = "<dir>";
            // Folders are kept as "<dir>"; every other entry is read in full and passed to
            // Describe.
            if (!S_ISDIR(st.st_mode)) {
                std::ifstream in(p, std::ios::binary);
                std::stringstream bytes;
                bytes << in.rdbuf();
                value = Describe(st.st_mode, bytes.str());
            }
            // Each record is a path line, a length line, and then the value's raw bytes with no
            // terminator; the reader below depends on exactly this layout.
            o << rel << '\n' << value.size() << '\n' << value;
        }
        o.close();
        // Gives 0 only when the unmount succeeded and the stream saw no write error.
        return umount(mnt) == 0 && o ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    Files files;
    std::istringstream in(a.readFile(out));
    a.remove(out);
    // Reads a path line and a length line, then exactly that many bytes. For example,
    // "GRUB_VER\n22\n100644 GRUB_VERSION=3\n" yields one entry, because the value is 7 + 14 + 1 =
    // 22 bytes. The next path starts right after those bytes.
    for (std::string path, size; std::getline(in, path) && std::getline(in, size);) {
        std::string value(std::stoul(size), '\0');
        in.read(value.data(), static_cast<std::streamsize>(value.size()));
        files[path] = value;
    }
    return files;
}

// What the partition holds after a rewrite: the loader's bytes in the
// loader's file, the given list and the patch's version file, each with the
// mode of the patch's file, everything else as it was.
Files Rewritten(Files files, const std::string &loader, const std::string &list, const std::string &grubVer)
{
    // All three entries take mode 0100644, which is a regular file with permissions 0644. A
    // rewrite that leaves some other mode therefore shows up as a difference.
    files["EFI/boot/" + kLoader] = Describe(0100644, loader);
    files["EFI/boot/checksum.ovri"] = Describe(0100644, list);
    files["GRUB_VER"] = Describe(0100644, grubVer);
    return files;
}

// The lines of the patch verifier, which logs as itself.
const std::string kVerifyLine = "OVRIFactoryVerifyPatch(#): ";

// How many of the updater's messages, and of the verifier's behind
// "verify: ", hold the part.
int CountMessages(sandbox::Appliance &a, const std::string &part)
{
    // The first loop counts the updater's own messages. The second counts the verifier's messages
    // with "verify: " put in front, so a part that begins "verify:" can only match the verifier's
    // lines.
    int n = 0;
    for (const logmatch::Message &m : logmatch::Logged(a)) {
        n += m.text.find(part) != std::string::npos ? 1 : 0;
    }
    for (const logmatch::Message &m : logmatch::Logged(a, 0, kVerifyLine)) {
        n += ("verify: " + m.text).find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

// After every operation: nothing at the mount point and the boot lock given
// back, its reference count down again. Checked inside the appliance.
void ExpectReleased()
{
    // Reads the live mount table; any entry at /tmp/bootmnt means a mount was left in place.
    FILE *mounts = setmntent("/proc/mounts", "re");
    ASSERT_NE(mounts, nullptr);
    while (struct mntent *m = getmntent(mounts)) {
        EXPECT_STRNE(m->mnt_dir, "/tmp/bootmnt");
    }
    endmntent(mounts);
    int semId = -1;
    // OVRIBootSemGet must return 1 and give the semaphore's id. A value of 1 on the semaphore is
    // the lock given back.
    ASSERT_EQ(OVRIBootSemGet(&semId), 1);
    EXPECT_EQ(semctl(semId, 0, GETVAL), 1);
    // Only the first character of the count is compared, so "0" followed by anything passes.
    std::ifstream flag("/proc/sys/kernel/ovri_install_flag");
    std::string count;
    flag >> count;
    EXPECT_EQ(count.substr(0, 1), "0");
}

// Runs op inside the appliance after changing to dir, checks that the mount and lock were
// released, and hands back op's value through /tmp/.result. For example, an op that returns -1
// writes "-1", and std::stoi reads it back as -1.
int Result(sandbox::Appliance &a, const std::function<int()> &op, const std::string &dir = kPatch)
{
    // The result goes through a file: a call's exit status cannot carry -1.
    int rc = a.call([&] {
        // If dir is missing, the call returns 1 before op runs, and the EXPECT_EQ below reports
        // it.
        if (chdir(dir.c_str()) != 0) {
            return 1;
        }
        int result = op();
        // ExpectReleased runs after every op, so each test that uses Result also checks that the
        // mount and the lock were given back.
        ExpectReleased();
        FILE *f = fopen("/tmp/.result", "we");
        fprintf(f, "%d", result);
        fclose(f);
        // Failed gtest expectations inside the appliance reach the host only through this exit
        // status.
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(rc, 0);
    int result = std::stoi(a.readFile("/tmp/.result"));
    // The file is removed so that the next Result cannot read a stale value.
    a.remove("/tmp/.result");
    return result;
}

// The installed loader as the partition's set list vouches for it, as a
// repair leaves it (its name dropped) and as a bad write leaves it (other
// bytes of the same size, which only its checksum tells).
enum class Installed { kWhole, kGone, kDamaged };

// The message of a loader set that does not verify against its own list.
const std::string kSetFails = "/tmp/bootmnt/EFI/boot/ does not verify against its list";

sandbox::Options Options()
{
    sandbox::Options o;
    // The appliance gets a 16 MiB volume: 16ull << 20 is 16 × 1048576 = 16777216 bytes.
    o.volumeBytes = 16ull << 20;
    return o;
}

// A factory partition that holds an older loader with its own checksum
// list, a version file (version 2 unless told otherwise) and two files the
// update must leave alone; a patch with both loaders, version 3, its
// checksum list and the BIOS files; the running build 5566.
class Bench {
public:
    // The default argument is a version 2 file. A null argument leaves the partition without
    // GRUB_VER, which GrubCases uses for its rows with no installed version.
    explicit Bench(const char *installedGrubVer = "GRUB_VERSION=\"2\"\n") : a(Options())
    {
        // The factory partition is a 4 MiB ext2 loop device (4 << 20 bytes).
        a.addLoopDevice("/dev/ovriboot1", 4 << 20, "ext2");
        // The old loader goes to a scratch folder first, only so that the same checksum tool can
        // make its list line. It is then removed, and the same bytes go onto the partition.
        a.writeFile("/tmp/old/" + kLoader, Bytes(3000, 1));
        const std::string oldList = listLine("/tmp/old", kLoader);
        a.remove("/tmp/old");
        a.writeFileOnDevice("/dev/ovriboot1", "EFI/boot/" + kLoader, Bytes(3000, 1));
        a.writeFileOnDevice("/dev/ovriboot1", "EFI/boot/checksum.ovri", oldList);
        a.writeFileOnDevice("/dev/ovriboot1", "EFI/boot/grub.conf", "menuentry QOR {}\n");
        a.writeFileOnDevice("/dev/ovriboot1", "rd.gz", Bytes(700, 2));
        if (installedGrubVer) {
            a.writeFileOnDevice("/dev/ovriboot1", "GRUB_VER", installedGrubVer);
        }
        // /lib/modules must exist for the BIOS update's module copy; BiosEarlyFailure removes it
        // to make that copy fail.
        a.makeDir("/lib/modules");
        writePatch(kPatch);
        // Build 5566 is the floor in GrubCases: at that build, equal versions leave the partition
        // alone, while 5565 makes the tests expect a rewrite.
        setBuild("5566");
    }

    void writePatch(const std::string &dir)
    {
        // The checksum list is built after the files are written, so each line matches the bytes
        // on disk. It covers zImage and both loaders, in that order.
        a.writeFile(dir + "/" + kLoader, loader);
        a.writeFile(dir + "/" + kOldLoader, oldModelLoader);
        a.writeFile(dir + "/zImage", Bytes(5000, 5));
        a.writeFile(dir + "/GRUB_VER", "GRUB_VERSION=3\n");
        loaderLine = listLine(dir, kLoader);
        oldModelLine = listLine(dir, kOldLoader);
        a.writeFile(dir + "/checksum.ovri", listLine(dir, "zImage") + loaderLine + oldModelLine);

        // The flash tool is a recording tool whose exit comes from its status file under
        // /etc/standins, as the BIOS tests set it.
        testsupport::InstallStandIn(a, "bios-flash-tool", dir + "/H2OFFT-Lx64");
        a.writeFile(dir + "/platform.ini", "[Platform]\n");
        a.writeFile(dir + "/bios.ROM", Bytes(2048, 6));
        // There are two module pairs: unsuffixed ones for the running kernel, and ones suffixed
        // 3_2_40. BiosFlashTool asserts that the kernel is not 3.2.40, so the unsuffixed pair is
        // the one the tests expect to be copied.
        a.writeFile(dir + "/isfl_drv_x64.ko", "isfl for this kernel");
        a.writeFile(dir + "/lfdd_drv.ko", "lfdd for this kernel");
        a.writeFile(dir + "/isfl_drv_x64_3_2_40.ko", "isfl for 3.2.40");
        a.writeFile(dir + "/lfdd_drv_3_2_40.ko", "lfdd for 3.2.40");
    }

    // The line a checksum list holds for a file of the folder.
    std::string listLine(const std::string &dir, const std::string &name)
    {
        // The appliance's checksum tool runs inside the folder, so the line names the file by its
        // bare name, just as the list in the folder does.
        sandbox::RunOptions ro;
        ro.cwd = dir;
        sandbox::RunResult r = a.run({"/usr/bin/cksum", "-o", "3", "--", name}, ro);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The line is the tool's first output line, followed by size + offset and the sampled
        // value. For example, tool output "A B name", offset 10, size 100 and value 7 give "A B
        // name 110 7\n".
        int64_t offset = -1, value = 0, size = 0;
        EXPECT_EQ(OvricksumFileSample(a.hostPath(dir + "/" + name).c_str(), &offset, &value, &size), 0);
        return r.out.substr(0, r.out.find('\n')) + " " + std::to_string(size + offset) + " " +
               std::to_string(value) + "\n";
    }

    void setBuild(const std::string &build)
    {
        // An empty build writes buildnumber="", which the GrubCases row "no build number counts as
        // build 0" expects to be treated like a build below the floor.
        a.writeFile("/etc.defaults/VERSION", "majorversion=\"7\"\nbuildnumber=\"" + build + "\"\n");
    }
    // The line is written as given; the hardware lines in GrubCases select the old-model loader
    // and its own build floor.
    void setHardware(const std::string &line) { a.writeFile("/proc/sys/kernel/ovri_hw_version", line); }

    // From now on the checksum tool damages the installed loader in this
    // many of its sums, and records every call.
    void damageLoader(int times)
    {
        // The real tool is kept as cksum.standin before the damaging tool takes over
        // /usr/bin/cksum. A count of 0 damages nothing but still records every call, and
        // loaderSums needs those records.
        a.writeFile("/usr/bin/cksum.standin", a.readFile("/usr/bin/cksum"), 0755);
        testsupport::InstallStandIn(a, "cksum-damaging", "/usr/bin/cksum");
        a.writeFile("/etc/standins/cksum.damage", std::to_string(times) + "\n");
    }

    // How many sums of the installed loader the tool took since damageLoader.
    int loaderSums()
    {
        int n = 0;
        for (const std::string &call : calls("cksum")) {
            // Only sums of the loader under the mount point count, matched by the argument prefix
            // and the file name; sums of the patch's copy do not count.
            n += call.rfind("-o 3 -- /tmp/bootmnt/EFI/boot/", 0) == 0 && call.ends_with("/" + kLoader) ? 1 : 0;
        }
        return n;
    }

    void installedLoader(Installed how)
    {
        if (how == Installed::kGone) {
            // debugfs removes the loader's name on the device itself; its line in the partition's
            // list stays.
            testsupport::Debugfs(a, "/dev/ovriboot1", "rm /EFI/boot/" + kLoader + "\n");
        } else if (how == Installed::kDamaged) {
            a.writeFileOnDevice("/dev/ovriboot1", "EFI/boot/" + kLoader, Bytes(3000, 9));
        }
    }

    // The partition after a full rewrite from this bench's patch: the new loader, a list that
    // holds the loader's line alone, and version 3. Everything else is as it was.
    Files rewritten(const Files &before) const { return Rewritten(before, loader, loaderLine, "GRUB_VERSION=3\n"); }

    // UPDTFactoryUpdate in a group update or not: its result and the flag.
    std::pair<int, int> factoryUpdate(int group)
    {
        int result = Result(a, [&] {
            // gGroupUpdate is set inside the appliance call, because that is where the updater
            // code runs.
            gGroupUpdate = group;
            // The flag starts at -1, so a call that never writes it returns -1 instead of a
            // plausible 0.
            int flag = -1;
            int rc = UPDTFactoryUpdate(&flag);
            // The flag reaches the host through /tmp/.flag, just as Result's value goes through
            // /tmp/.result.
            FILE *f = fopen("/tmp/.flag", "we");
            fprintf(f, "%d", flag);
            fclose(f);
            return rc;
        });
        int flag = std::stoi(a.readFile("/tmp/.flag"));
        a.remove("/tmp/.flag");
        return {result, flag};
    }

    std::vector<std::string> calls(const std::string &tool) { return testsupport::RecordedCalls(a, tool); }

    // The appliance that every helper of the bench acts on; each Bench makes its own.
    sandbox::Appliance a;
    // The patch's loader: 4000 bytes with seed 3, so even its size differs from the installed
    // 3000-byte loader.
    const std::string loader = Bytes(4000, 3);
    // The patch's old-model loader: 3500 bytes with seed 4.
    const std::string oldModelLoader = Bytes(3500, 4);
    // writePatch sets this to the checksum line of the patch's loader; rewritten() expects this
    // line alone as the partition's list.
    std::string loaderLine;
    std::string oldModelLine;
};

}  // namespace

using testcase::PrintTo;

// A change the bench gets before the call, and a message the call logs.
struct BenchCase {
    const char *name;
    // Runs on a fresh Bench before the partition is read for comparison.
    std::function<void(Bench &)> setup;
    const char *message;
};

// ---------------------------------------------------------------------------
// The boot-loader update: when it rewrites, what it writes.

enum class Change { kNone, kLoader, kOldModelLoader, kVersionFileOnly };

struct GrubCase {
    const char *name;
    std::string hardware;      // the kernel's hardware-version line
    std::string build;         // buildnumber of the running system ("" none)
    const char *installedVer;  // the partition's GRUB_VER, or null for none
    const char *patchVer;      // the patch's GRUB_VER, or null for none
    // When false, the test removes the loader from the patch before the call.
    bool patchHasLoader;
    // The expected result of UPDTGrubUpdate: 1 where the rows expect a rewrite, 0 where they
    // expect nothing, and -1 on failure.
    int result;
    Change change;
    const char *message;  // a message that must be logged, or null
    // How the installed loader is left; this is applied after both version files are written.
    Installed installed = Installed::kWhole;
};

// Each row gives a name, a hardware line, a build, the installed and patch version files, whether
// the patch has its loader, the expected result, the change, a message, and the installed loader.
// For example, "running build below the floor" has equal version 2 files but build 5565, so it
// expects result 1 and a rewrite.
std::vector<GrubCase> GrubCases()
{
    // v2 quotes its value and v3 does not, so the rows cover both spellings.
    const char *v2 = "GRUB_VERSION=\"2\"\n";
    const char *v3 = "GRUB_VERSION=3\n";
    // The hardware line used by the rows that are not old models.
    const std::string ds = "DS0000\n";
    return {
        {"equal versions at the floor", ds, "5566", v2, v2, true, 0, Change::kNone, nullptr},
        {"running build below the floor", ds, "5565", v2, v2, true, 1, Change::kLoader, nullptr},
        {"no build number counts as build 0", ds, "", v2, v2, true, 1, Change::kLoader, nullptr},
        {"newer patch version", ds, "5566", v2, v3, true, 1, Change::kLoader, nullptr},
        {"patch version out of range", ds, "5566", v2, "GRUB_VERSION=100\n", true, 0, Change::kNone, nullptr},
        {"installed version newer", ds, "5566", "GRUB_VERSION=50\n", v3, true, 0, Change::kNone, nullptr},
        {"installed version not a number", ds, "5566", "GRUB_VERSION=x\n", v3, true, 0, Change::kNone, nullptr},
        {"installed version key missing", ds, "5566", "OTHER=1\n", v3, true, 0, Change::kNone, nullptr},
        {"patch without version file", ds, "5566", v2, nullptr, true, 0, Change::kNone,
         "GRUB version file does not exist"},
        {"partition without version file takes the patch's", ds, "5566", nullptr, v3, true, 0,
         Change::kVersionFileOnly, "GRUB version file /tmp/bootmnt/GRUB_VER does not exist"},
        {"partition without version file, below the floor", ds, "5565", nullptr, v3, true, 1, Change::kLoader,
         nullptr},
        {"neither version file", ds, "5566", nullptr, nullptr, true, 0, Change::kNone,
         "new GRUB version file does not exist"},
        {"old model below its floor", "NV300+-j2\n", "7172", v2, v2, true, 1, Change::kOldModelLoader, nullptr},
        {"other old model below its floor", "NX5510rp+-jx\n", "7000", v2, v2, true, 1, Change::kOldModelLoader,
         nullptr},
        {"old model at its floor", "NV300+-j\n", "7173", v2, v2, true, 0, Change::kNone, nullptr},
        {"old model newer patch version", "NV300+-j\n", "7173", v2, v3, true, 1, Change::kOldModelLoader, nullptr},
        {"a longer model name is an ordinary model", "NV300+x-j\n", "7000", v2, v2, true, 0, Change::kNone,
         nullptr},
        {"patch without loader at the floor", ds, "5566", v2, v3, false, 0, Change::kNone,
         "GRUB upgrade needed file OvriBootLoader.efi does not exist"},
        {"patch without loader below the floor", ds, "5565", v2, v2, false, -1, Change::kNone,
         "Failed to update GRUB, Error[1]"},
        // The version file vouches only for what the set was given.
        {"installed loader gone under equal versions", ds, "5566", v2, v2, true, 1, Change::kLoader,
         kSetFails.c_str(), Installed::kGone},
        {"installed loader damaged under equal versions", ds, "5566", v2, v2, true, 1, Change::kLoader,
         kSetFails.c_str(), Installed::kDamaged},
        {"patch without loader on a partition whose loader is gone", ds, "5566", v2, v2, false, 0, Change::kNone,
         kSetFails.c_str(), Installed::kGone},
    };
}

class GrubUpdateFloors : public ::testing::TestWithParam<GrubCase> {};

TEST_P(GrubUpdateFloors, VersionsAndBuildFloorsDecide)
{
    const GrubCase &c = GetParam();
    // The installed version file comes from the row; null leaves the partition without one.
    Bench b(c.installedVer);
    b.setHardware(c.hardware);
    b.setBuild(c.build);
    if (c.patchVer) {
        b.a.writeFile(kPatch + "/GRUB_VER", c.patchVer);
    } else {
        // A null patchVer deletes the version 3 file that the Bench wrote, instead of leaving it
        // in place.
        b.a.remove(kPatch + "/GRUB_VER");
    }
    if (!c.patchHasLoader) {
        b.a.remove(kPatch + "/" + kLoader);
    }
    // Applied after the version files, so the rows with a gone or damaged loader sit under equal
    // versions.
    b.installedLoader(c.installed);
    // The snapshot is taken after all setup, so any difference from it comes only from the call.
    const Files before = PartitionFiles(b.a);

    EXPECT_EQ(Result(b.a, [] { return UPDTGrubUpdate(); }), c.result);

    Files expected = before;
    // A null patch version becomes empty text; the rows that have one expect kNone, so that text
    // is never compared.
    const std::string patchVer = c.patchVer ? c.patchVer : "";
    switch (c.change) {
    case Change::kNone:
        break;
    case Change::kLoader:
        expected = Rewritten(before, b.loader, b.loaderLine, patchVer);
        break;
    case Change::kOldModelLoader:
        // Installed under the ordinary name, and its line says so.
        expected = Rewritten(before, b.oldModelLoader, Replace(b.oldModelLine, kOldLoader, kLoader), patchVer);
        break;
    case Change::kVersionFileOnly:
        // Only GRUB_VER changes; the loader and its list stay as they were.
        expected["GRUB_VER"] = Describe(0100644, patchVer);
        break;
    }
    EXPECT_EQ(PartitionFiles(b.a), expected);
    if (c.message) {
        EXPECT_TRUE(HasMessage(b.a, c.message, LOG_ERR)) << c.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GrubUpdateFloors, ::testing::ValuesIn(GrubCases()), testcase::ByRowName());

class GrubUpdateWithoutFacts : public ::testing::TestWithParam<BenchCase> {};

TEST_P(GrubUpdateWithoutFacts, NoHardwareVersionOrBuildNumberMeansNothingToDo)
{
    const BenchCase &c = GetParam();
    Bench b;
    // With setup that removes nothing, build 5565 would lead to a rewrite.
    b.setBuild("5565");  // would rewrite
    c.setup(b);
    const Files before = PartitionFiles(b.a);
    // The result is 0 and the partition is unchanged, because one fact is missing, even though the
    // build alone would call for a rewrite.
    EXPECT_EQ(Result(b.a, [] { return UPDTGrubUpdate(); }), 0);
    EXPECT_EQ(PartitionFiles(b.a), before);
    EXPECT_TRUE(HasMessage(b.a, c.message, LOG_ERR));
}

INSTANTIATE_TEST_SUITE_P(
    Table, GrubUpdateWithoutFacts,
    ::testing::Values(BenchCase{"hardware version unreadable",
                                [](Bench &b) { b.a.remove("/proc/sys/kernel/ovri_hw_version"); },
                                "Failed to get HW version"},
                      BenchCase{"version file unreadable", [](Bench &b) { b.a.remove("/etc.defaults/VERSION"); },
                                "Failed to get build number"}),
    testcase::ByRowName());

TEST(GrubUpdate, ALoaderThatCannotBeMountedFails)
{
    // A bare appliance has no loop device, so the factory partition cannot be mounted.
    sandbox::Appliance a(Options());
    a.writeFile(kPatch + "/" + kLoader, "loader");
    a.writeFile(kPatch + "/GRUB_VER", "GRUB_VERSION=3\n");
    EXPECT_EQ(Result(a, [] { return UPDTGrubUpdate(); }), -1);
    // Two messages in all, counted across the updater's lines and the verifier's lines.
    EXPECT_EQ(CountMessages(a, "Failed to mount factory partition"), 2);
}

TEST(GrubUpdate, TheLoadersLinesAreTakenInAnyCaseThroughAPrivateFile)
{
    Bench b;
    b.setBuild("5565");
    // A line that names the loader in other letters, last and without its
    // newline; a trailer and another file's line that do not.
    const std::string other = "123 45 docs/ovribootloader.EFI.txt 50 60";
    b.a.writeFile(kPatch + "/checksum.ovri",
                  b.listLine(kPatch, "zImage") + b.loaderLine + "# Ovricksum 1 2 3\n" + other);
    // Names that a shared temporary file could have had, planted.
    b.a.writeFile("/etc/victim", "precious\n");
    // Both links point at /etc/victim, so a write through either one would change it, and the
    // check below catches that.
    b.a.symlink("/etc/victim", "/tmp/checksum.ovri.boot1");
    b.a.symlink("/etc/victim", "/tmp/checksum.ovri");
    // Lists the host's view of /tmp, so that any temporary file left behind or any link removed
    // shows up as a difference.
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(b.a.hostPath("/tmp"))) {
            // The mount point is the boot mount's own, made on first use.
            if (e.path().filename() != "bootmnt") {
                names.push_back(e.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> tmpBefore = listing();
    const Files before = PartitionFiles(b.a);

    EXPECT_EQ(Result(b.a, [] { return UPDTGrubUpdate(); }), 1);

    // The kept lines are the two that contain the loader's name in any case of letters. The zImage
    // line and the trailer are dropped, and the last line gains its newline.
    EXPECT_EQ(PartitionFiles(b.a), Rewritten(before, b.loader, b.loaderLine + other + "\n", "GRUB_VERSION=3\n"));
    EXPECT_EQ(b.a.readFile("/etc/victim"), "precious\n");
    // /tmp holds the same names as before, planted links included: none was removed and no new
    // file remains.
    EXPECT_EQ(listing(), tmpBefore);
}

// ---------------------------------------------------------------------------
// The factory update: attempts, verification, group updates.

struct AttemptCase {
    const char *name;
    int damaged;  // sums of the installed loader that find it damaged
    // Nonzero sets gGroupUpdate for the call.
    int group;
    int result;
    // The verify-failed flag that UPDTFactoryUpdate writes.
    int flag;
    // How many verifications the row expects to fail; each one logs one retry message.
    int failedVerifications;
    // Other than whole: under the patch's own version.
    Installed installed = Installed::kWhole;
};

class FactoryUpdateAttempts : public ::testing::TestWithParam<AttemptCase> {};

TEST_P(FactoryUpdateAttempts, AttemptsEndOnlyWithAVerificationThatPassed)
{
    const AttemptCase &c = GetParam();
    Bench b;
    // The gone and damaged rows first raise the partition to version 3, equal to the patch, so
    // only the loader's own state can call for a rewrite.
    if (c.installed != Installed::kWhole) {
        b.a.writeFileOnDevice("/dev/ovriboot1", "GRUB_VER", "GRUB_VERSION=3\n");
        b.installedLoader(c.installed);
    }
    // Each of the first c.damaged sums of the installed loader reports damage; later sums do not.
    b.damageLoader(c.damaged);
    const Files before = PartitionFiles(b.a);

    // The result and the flag are compared together as a pair.
    EXPECT_EQ(b.factoryUpdate(c.group), std::make_pair(c.result, c.flag));

    // Even a failing run is expected to leave the rewritten files in place.
    Files expected = b.rewritten(before);
    if (c.result != 0) {
        // Left as the last verification found it.
        expected["EFI/boot/" + kLoader] = Describe(0100644, b.loader + "x");
    }
    EXPECT_EQ(PartitionFiles(b.a), expected);
    // Retries 0 to 4 are checked: exactly the first failedVerifications are logged. For example, 4
    // failures log retries 0 to 3 and no retry 4.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(HasMessage(b.a, "failed to verify images, retry " + std::to_string(i), LOG_ERR),
                  i < c.failedVerifications)
            << i;
    }
    EXPECT_EQ(CountMessages(b.a, "verify: fail to verify checksum."), c.failedVerifications);
    // Failed verifications never show up as failed updates of the partition.
    EXPECT_EQ(CountMessages(b.a, "failed to update factory partition"), 0);
}

// "five failed verifications" damages five sums and ends with 21 and retries 0 to 4 logged; a
// group update stops after its first failure with result 21 and flag 1.
INSTANTIATE_TEST_SUITE_P(Table, FactoryUpdateAttempts,
                         ::testing::Values(AttemptCase{"verified at once", 0, 0, 0, 0, 0},
                                           AttemptCase{"verified at the second attempt", 1, 0, 0, 0, 1},
                                           AttemptCase{"verified at the fifth attempt", 4, 0, 0, 0, 4},
                                           AttemptCase{"five failed verifications", 5, 0, 21, 0, 5},
                                           AttemptCase{"group update verified at once", 0, 1, 0, 0, 0},
                                           AttemptCase{"group update stops at the first failure", 1, 1, 21, 1, 1},
                                           AttemptCase{"loader gone under equal versions, verified at the second attempt",
                                                       1, 0, 0, 0, 1, Installed::kGone}),
                         testcase::ByRowName());

class FactoryUpdateFailing : public ::testing::TestWithParam<BenchCase> {};

TEST_P(FactoryUpdateFailing, ABootLoaderUpdateThatFailsEveryTimeGivesItsResult)
{
    const BenchCase &c = GetParam();
    Bench b;
    c.setup(b);
    const Files before = PartitionFiles(b.a);
    // The result -1 comes with the flag still at 0.
    EXPECT_EQ(b.factoryUpdate(0), std::make_pair(-1, 0));
    EXPECT_EQ(PartitionFiles(b.a), before);
    // Five attempts, each logging the setup's message once.
    EXPECT_EQ(CountMessages(b.a, c.message), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(HasMessage(b.a, "failed to update factory partition, retry " + std::to_string(i), LOG_INFO));
    }
    // No verifier lines: with the list or the loader's line missing, the tests expect no
    // verification at all.
    EXPECT_EQ(CountMessages(b.a, "verify:"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FactoryUpdateFailing,
    ::testing::Values(BenchCase{"list without the loader's line",
                                [](Bench &b) { b.a.writeFile(kPatch + "/checksum.ovri", b.listLine(kPatch, "zImage")); },
                                "Failed to get checksum, Error[1]"},
                      BenchCase{"no list", [](Bench &b) { b.a.remove(kPatch + "/checksum.ovri"); },
                                "Failed to get checksum, Error[2]"}),
    testcase::ByRowName());

// The versions call for nothing: the whole set costs one verification of
// its own, and no rewrite nor a verification after one.
TEST(FactoryUpdate, NothingToDoCostsOneVerification)
{
    Bench b;
    // The patch is at version 2, equal to the installed file, and the build is 5566, so the
    // versions call for no rewrite.
    b.a.writeFile(kPatch + "/GRUB_VER", "GRUB_VERSION=2\n");
    // A count of 0 damages nothing but records every sum, which loaderSums reads.
    b.damageLoader(0);
    const Files before = PartitionFiles(b.a);
    EXPECT_EQ(b.factoryUpdate(0), std::make_pair(0, 0));
    EXPECT_EQ(PartitionFiles(b.a), before);
    // Exactly one sum of the installed loader: the single check of the whole set.
    EXPECT_EQ(b.loaderSums(), 1);
    EXPECT_EQ(CountMessages(b.a, "verify:"), 0);
    EXPECT_EQ(CountMessages(b.a, kSetFails), 0);
}

TEST(FactoryUpdate, NullFlagAndVerifyArgument)
{
    sandbox::Appliance a(Options());
    // A null flag pointer gives 21 and an "Error parameter" message; the call runs in / because no
    // patch folder is needed.
    EXPECT_EQ(Result(a, [] { return UPDTFactoryUpdate(nullptr); }, "/"), 21);
    EXPECT_TRUE(HasMessage(a, "Error parameter", LOG_ERR));
    // Argument 0 to the verifier gives -1 and the verifier's own invalid-parameters message.
    EXPECT_EQ(Result(a, [] { return OVRIFactoryVerifyPatch(0); }, "/"), -1);
    EXPECT_TRUE(HasMessage(a, "invalid parameters.", LOG_ERR, kVerifyLine));
}

TEST(FactoryUpdate, VerifyCoversTheFolderOrTheWholePartition)
{
    Bench b;
    // The partition's top has no checksum list: only the folder verifies.
    const struct {
        int what;
        int result;
    } cases[] = {{1, 0}, {-1, 0}, {2, -1}, {3, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(Result(b.a,
                         [&] {
                             // The verifier needs the partition mounted; 99 keeps a mount failure
                             // apart from the verifier's own -1.
                             if (OVRIBoot1Mount() != 0) {
                                 return 99;
                             }
                             int rc = OVRIFactoryVerifyPatch(c.what);
                             // Unmounting before returning lets ExpectReleased inside Result pass.
                             OVRIBoot1Umount();
                             return rc;
                         }),
                  c.result)
            << c.what;
    }
}

// ---------------------------------------------------------------------------
// The BIOS update.

std::string Release()
{
    // The running kernel's release string, which decides which module pair the tests expect.
    struct utsname u;
    uname(&u);
    return u.release;
}

// The arguments the tests expect after the folder in the recorded call; for kPatch the whole call
// is "/volume1/patch bios.ROM -BIOS -ALL -N".
const std::string kToolRun = " bios.ROM -BIOS -ALL -N";
// Loaded from /lib/modules in this order, isfl before lfdd.
const std::vector<std::string> kInsmodBoth = {"/lib/modules/isfl_drv_x64.ko", "/lib/modules/lfdd_drv.ko"};
// Unloaded by module name, in the same order.
const std::vector<std::string> kRmmodBoth = {"isfl_drv", "lfdd_drv"};

struct FlashToolCase {
    const char *name;
    const char *status;  // what the flash tool's status file says
    // The expected result of UPDTBiosUpdate: 0 or -1.
    int result;
};

class BiosFlashTool : public ::testing::TestWithParam<FlashToolCase> {};

TEST_P(BiosFlashTool, TheFlashToolsExitCodeDecides)
{
    const FlashToolCase &c = GetParam();
    // Asserts that the kernel is not 3.2.40, so the unsuffixed module pair is the one expected in
    // /lib/modules.
    ASSERT_EQ(Release().find("3.2.40"), std::string::npos);
    Bench b;
    b.a.writeFile("/etc/standins/H2OFFT-Lx64.status", std::string(c.status) + "\n");
    int rc = b.a.call([&] {
        if (chdir(kPatch.c_str()) != 0) {
            return 1;
        }
        // The error record is cleared first, so a code left by earlier work cannot pass for this
        // call's.
        OLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(UPDTBiosUpdate(), c.result);
        // On failure the record holds OLIBC_ERR_SYSTEM and file "updater"; on success, code 0 and
        // a null file.
        EXPECT_EQ(OLIBCErrorGetCode(), c.result == 0 ? 0 : OLIBC_ERR_SYSTEM);
        EXPECT_STREQ(OLIBCErrorGetFile(), c.result == 0 ? nullptr : "updater");
        const struct {
            const char *path;
            dev_t dev;
        } nodes[] = {{"/dev/mem", makedev(1, 1)}, {"/dev/isfl", makedev(100, 0)}};
        for (const auto &n : nodes) {
            struct stat st;
            EXPECT_EQ(stat(n.path, &st), 0) << n.path;
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << n.path;
            EXPECT_EQ(st.st_rdev, n.dev) << n.path;
            EXPECT_EQ(st.st_mode & 07777, 0640u) << n.path;
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(rc, 0);
    // The flash tool runs exactly once, with the expected arguments.
    EXPECT_EQ(b.calls("H2OFFT-Lx64"), std::vector<std::string>{kPatch + kToolRun});
    EXPECT_EQ(b.calls("insmod"), kInsmodBoth);
    EXPECT_EQ(b.calls("rmmod"), kRmmodBoth);
    EXPECT_EQ(b.a.readFile("/lib/modules/isfl_drv_x64.ko"), "isfl for this kernel");
    EXPECT_EQ(b.a.readFile("/lib/modules/lfdd_drv.ko"), "lfdd for this kernel");
    // Every row expects the fallback message, because the bench installs no modules beforehand.
    EXPECT_TRUE(HasMessage(b.a, "Can't find correct isfl and lfdd driver, insert current isfl and lfdd", LOG_ERR));
    EXPECT_EQ(HasMessage(b.a, "./H2OFFT-Lx64 bios.ROM -BIOS -ALL -N failed!", LOG_ERR), c.result != 0);
}

// Status 0, 5 and 7 count as success; status 1, status 6 and a killed tool count as failure.
INSTANTIATE_TEST_SUITE_P(Table, BiosFlashTool,
                         ::testing::Values(FlashToolCase{"exits 0", "0", 0}, FlashToolCase{"exits 5", "5", 0},
                                           FlashToolCase{"exits 7", "7", 0}, FlashToolCase{"exits 1", "1", -1},
                                           FlashToolCase{"exits 6", "6", -1}, FlashToolCase{"killed", "kill", -1}),
                         testcase::ByRowName());

struct EarlyFailureCase {
    const char *name;
    std::function<void(Bench &)> setup;
    const char *message;
    // The modules the row expects to be loaded before the failure: none, or only the first when
    // insmod fails.
    std::vector<std::string> insmod;
};

class BiosEarlyFailure : public ::testing::TestWithParam<EarlyFailureCase> {};

TEST_P(BiosEarlyFailure, FailuresBeforeTheToolStillUnloadTheModules)
{
    const EarlyFailureCase &c = GetParam();
    Bench b;
    c.setup(b);
    EXPECT_EQ(Result(b.a, [] { return UPDTBiosUpdate(); }), -1);
    EXPECT_TRUE(HasMessage(b.a, c.message, LOG_ERR)) << c.message;
    EXPECT_EQ(b.calls("insmod"), c.insmod);
    // The flash tool never runs.
    EXPECT_EQ(b.calls("H2OFFT-Lx64"), std::vector<std::string>{});
    // Both modules are unloaded even when none was loaded.
    EXPECT_EQ(b.calls("rmmod"), kRmmodBoth);
}

// insmod.status 1 makes the first insmod fail, so only the isfl module is recorded.
INSTANTIATE_TEST_SUITE_P(
    Table, BiosEarlyFailure,
    ::testing::Values(
        EarlyFailureCase{"no flash settings", [](Bench &b) { b.a.remove(kPatch + "/platform.ini"); },
                         "Bios upgrade needed file is not exist", {}},
        EarlyFailureCase{"no flash tool", [](Bench &b) { b.a.remove(kPatch + "/H2OFFT-Lx64"); },
                         "Bios upgrade needed file is not exist", {}},
        EarlyFailureCase{"no module folder", [](Bench &b) { b.a.remove("/lib/modules"); },
                         "driver module copy fail", {}},
        EarlyFailureCase{"a module missing from the patch", [](Bench &b) { b.a.remove(kPatch + "/lfdd_drv.ko"); },
                         "driver module copy fail", {}},
        EarlyFailureCase{"a module that does not load",
                         [](Bench &b) { b.a.writeFile("/etc/standins/insmod.status", "1\n"); },
                         "insert module failed!", {kInsmodBoth[0]}}),
    testcase::ByRowName());

struct InstalledModulesCase {
    const char *name;
    bool lfddInstalled;
    // The isfl file's expected contents afterwards.
    std::string isfl;
    std::string lfdd;
};

class BiosInstalledModules : public ::testing::TestWithParam<InstalledModulesCase> {};

TEST_P(BiosInstalledModules, InstalledModulesAreKeptUnlessOneIsMissing)
{
    const InstalledModulesCase &c = GetParam();
    Bench b;
    // isfl is always installed beforehand; only lfdd varies.
    b.a.writeFile("/lib/modules/isfl_drv_x64.ko", "isfl installed");
    if (c.lfddInstalled) {
        b.a.writeFile("/lib/modules/lfdd_drv.ko", "lfdd installed");
    }
    // Nodes already there are no failure.
    b.a.addDeviceNode("/dev/mem", S_IFCHR | 0640, makedev(1, 1));
    b.a.addDeviceNode("/dev/isfl", S_IFCHR | 0640, makedev(100, 0));
    EXPECT_EQ(Result(b.a, [] { return UPDTBiosUpdate(); }), 0);
    EXPECT_EQ(b.a.readFile("/lib/modules/isfl_drv_x64.ko"), c.isfl);
    EXPECT_EQ(b.a.readFile("/lib/modules/lfdd_drv.ko"), c.lfdd);
    // The fallback message appears exactly when lfdd was missing, and then both installed modules
    // are replaced by the patch's.
    EXPECT_EQ(HasMessage(b.a, "Can't find correct isfl and lfdd driver, insert current isfl and lfdd", LOG_ERR),
              !c.lfddInstalled);
    // Both modules load in either case.
    EXPECT_EQ(b.calls("insmod"), kInsmodBoth);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BiosInstalledModules,
    ::testing::Values(InstalledModulesCase{"both installed", true, "isfl installed", "lfdd installed"},
                      InstalledModulesCase{"one missing", false, "isfl for this kernel", "lfdd for this kernel"}),
    testcase::ByRowName());

// ---------------------------------------------------------------------------
// Names of the patch folder never reach a shell.

TEST(PatchFolder, AnyFolderNameIsJustAPath)
{
    // A folder name full of quotes, separators, substitutions and pipes; if any part of it reached
    // a shell, /tmp/pwned would be created.
    const std::string dir = "/volume1/p a;t'ch\"$(touch /tmp/pwned)`touch /tmp/pwned`|| touch /tmp/pwned";
    Bench b;
    // The patch is written again into that folder, so the loader lines and the checksum list are
    // recomputed there.
    b.writePatch(dir);
    const Files before = PartitionFiles(b.a);
    EXPECT_EQ(Result(
                  b.a,
                  [] {
                      int flag = 0;
                      // The tests expect the normal rewrite and result 0 from the odd folder.
                      return UPDTFactoryUpdate(&flag);
                  },
                  dir),
              0);
    EXPECT_EQ(PartitionFiles(b.a), b.rewritten(before));
    EXPECT_EQ(Result(b.a, [] { return UPDTBiosUpdate(); }, dir), 0);
    // The tool's recorded call carries the folder name unchanged.
    EXPECT_EQ(b.calls("H2OFFT-Lx64"), std::vector<std::string>{dir + kToolRun});
    EXPECT_EQ(b.a.readFile("/lib/modules/isfl_drv_x64.ko"), "isfl for this kernel");
    EXPECT_FALSE(b.a.exists("/tmp/pwned"));
}

// ---------------------------------------------------------------------------
// The modes -f and -b of the product.

struct ModeCase {
    const char *name;
    std::vector<std::string> args;
    std::function<void(Bench &)> setup;
    int exitCode;
    // True expects the partition to be fully rewritten from the patch.
    bool rewritten;
    const char *message;
};

// A failing verification uses damageLoader(99), more failures than the five attempts. The
// boot-loader row exits 255, which is how an exit of -1 reads, matching the -1 that
// FactoryUpdateFailing expects from the same setup.
std::vector<ModeCase> ModeCases()
{
    return {
        {"factory partition rewritten", {"-f", kPatch}, [](Bench &) {}, 0, true, nullptr},
        {"factory verification failing", {"-f", kPatch}, [](Bench &b) { b.damageLoader(99); }, 21, false,
         "failed to verify images, retry 4"},
        {"boot-loader update failing", {"-f", kPatch},
         [](Bench &b) { b.a.remove(kPatch + "/checksum.ovri"); }, 255, false, nullptr},
        {"factory folder missing", {"-f", "/nope"}, [](Bench &) {}, 3, false,
         "fail to chdir, errno = 2, No such file or directory"},
        {"BIOS flashed", {"-b", kPatch}, [](Bench &) {}, 0, false, nullptr},
        {"BIOS settings missing", {"-b", kPatch}, [](Bench &b) { b.a.remove(kPatch + "/platform.ini"); }, 21,
         false, "fail to upgrade BIOS"},
        {"BIOS tool failing", {"-b", kPatch},
         [](Bench &b) { b.a.writeFile("/etc/standins/H2OFFT-Lx64.status", "3\n"); }, 21, false,
         "fail to upgrade BIOS"},
        {"BIOS folder missing", {"-b", "/nope"}, [](Bench &) {}, 3, false,
         "fail to chdir, errno = 2, No such file or directory"},
    };
}

class Modes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Modes, FactoryAndBiosOnly)
{
    const ModeCase &c = GetParam();
    Bench b;
    c.setup(b);
    const Files before = PartitionFiles(b.a);
    // OVRI_UPDATER_BIN runs as a separate process in the appliance, with the row's arguments after
    // it.
    std::vector<std::string> argv{OVRI_UPDATER_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    sandbox::RunResult r = b.a.run(argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // Only the -b rows check for an unchanged partition; a failing -f row may leave it partly
    // rewritten, so it is not compared.
    if (c.rewritten) {
        EXPECT_EQ(PartitionFiles(b.a), b.rewritten(before));
    } else if (c.args[0] == "-b") {
        EXPECT_EQ(PartitionFiles(b.a), before);
    }
    if (c.message) {
        EXPECT_TRUE(HasMessage(b.a, c.message, LOG_ERR)) << c.message;
    }
    // No progress file may be left behind in either mode.
    EXPECT_FALSE(b.a.exists("/tmp/update.progress"));
}

INSTANTIATE_TEST_SUITE_P(Table, Modes, ::testing::ValuesIn(ModeCases()), testcase::ByRowName());
