#include "tests/sandbox/sample_patch.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sandbox {

// Read by tests after a run to see which folder and arguments the flash tool of a sample patch was
// called with.
const char kFlashToolCalls[] = "/var/log/standins/H2OFFT-Lx64.calls";

namespace {

// Where the system image is archived before it is compressed: on the
// overlay, not in the appliance's memory-backed /tmp or volume.
const char kBuildDir[] = "/var/tmp/sample-patch-build";

// Returns the value of the first line that starts with "key=", with one pair of surrounding double
// quotes removed: the line buildnumber="4000" gives 4000. It throws when no line matches.
std::string keyOf(const std::string &file, const std::string &key)
{
    std::istringstream in(file);
    for (std::string line; std::getline(in, line);) {
        // rfind from position 0 is a starts-with test, so "xbuildnumber=" does not match
        // "buildnumber".
        if (line.rfind(key + "=", 0) != 0) {
            continue;
        }
        std::string value = line.substr(key.size() + 1);
        // A lone quote character is shorter than two and is kept as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    throw std::runtime_error("the appliance's settings lack " + key);
}

// Runs argv in the appliance from cwd and returns the result only on exit code 0, so callers can
// use the output without checking the exit code themselves.
RunResult mustRun(Appliance &a, const std::vector<std::string> &argv, const std::string &cwd = "/")
{
    RunOptions o;
    o.cwd = cwd;
    RunResult r = a.run(argv, o);
    if (r.exitCode != 0) {
        std::string cmd;
        for (const std::string &s : argv) {
            cmd += s + " ";
        }
        // The command is joined with a trailing space, which the message relies on: "/bin/tar -cf
        // x failed (2): ...".
        throw std::runtime_error("sample patch: " + cmd + "failed (" + std::to_string(r.exitCode) + "): " + r.err);
    }
    return r;
}

// Written straight to the host side of the path: the images can be large.
void writeLarge(Appliance &a, const std::string &inside, uint64_t size, unsigned seed)
{
    // The file is first made, empty, through the appliance, and then its host side is truncated
    // and filled in 8 MiB chunks, so the whole image is never held in memory at once.
    a.writeFile(inside, "");
    std::ofstream out(a.hostPath(inside), std::ios::binary | std::ios::trunc);
    const uint64_t chunk = 8u << 20;
    for (uint64_t done = 0; done < size; done += chunk) {
        uint64_t n = std::min(chunk, size - done);
        // Each chunk gets its own seed, seed plus chunk index times 7919, so chunks differ from
        // each other while the same seed and size always give the same file. A size of 0 runs no
        // chunk and leaves the file empty.
        std::string bytes = sampleBytes(n, seed + static_cast<unsigned>(done / chunk) * 7919u);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Stream errors stick, so a failed open or any failed write also shows up here.
    if (!out.flush()) {
        throw std::runtime_error("sample patch: cannot write " + inside);
    }
}

// The size comes from the host side of the path, without starting a run in the appliance.
uint64_t hostSize(Appliance &a, const std::string &inside)
{
    struct stat st;
    if (stat(a.hostPath(inside).c_str(), &st) != 0) {
        throw std::runtime_error("sample patch: no " + inside);
    }
    return static_cast<uint64_t>(st.st_size);
}

// The flash tool: the platform stand-in, told its answer per patch folder.
std::string flashTool()
{
    const std::string path = std::string(OVRI_STANDINS_DIR) + "/bios-flash-tool";
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A missing or unreadable file leaves the input stream failed, which turns into an exception
    // here rather than an empty tool.
    if (!in) {
        throw std::runtime_error("sample patch: cannot read " + path);
    }
    return text.str();
}

}  // namespace

std::string sampleBytes(uint64_t size, unsigned seed)
{
    // A quarter of each 4 KiB block is noise, the rest a pattern of the
    // block: data that compresses about as well as a system's files do.
    std::string bytes(size, '\0');
    // The seed is shifted and made odd before it is mixed into the state, so neighbouring seeds
    // start the noise from different states. The state carries on from one noise stretch to the
    // next instead of restarting in each block.
    uint64_t x = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(seed) << 1 | 1);
    for (uint64_t i = 0; i < size; ++i) {
        // The first 1024 bytes of each 4096-byte block take the low byte of the state after three
        // shift-and-xor steps.
        if ((i & 4095) < 1024) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            bytes[i] = static_cast<char>(x);
        } else {
            // The rest of the block repeats one character of the 23-character text, chosen by
            // block number, plus 0 to 3 from the byte's position. Byte 6000 lies in block 1 at
            // offset 1904, so it gets 'O' + 0.
            bytes[i] = static_cast<char>("QOR system image block "[(i >> 12) % 23] + (i & 3));
        }
    }
    return bytes;
}

std::string checksumLines(Appliance &a, const std::string &dir, const std::vector<std::string> &names)
{
    // All names go to one cksum call, and its output is read a line per name in the order given. A
    // file cksum cannot read makes mustRun throw before any line is read.
    std::vector<std::string> argv = {"/usr/bin/cksum", "-o", "3"};
    argv.insert(argv.end(), names.begin(), names.end());
    std::istringstream out(mustRun(a, argv, dir).out);
    std::string lines;
    for (const std::string &name : names) {
        std::string line;
        if (!std::getline(out, line)) {
            throw std::runtime_error("sample patch: cksum printed no line for " + name);
        }
        // The file is read whole to take its size and the four-byte sample next to the cksum line.
        std::string bytes = a.readFile(dir + "/" + name);
        uint64_t size = bytes.size();
        if (size == 0) {
            throw std::runtime_error("sample patch: empty file " + name);
        }
        // The sample in the middle of the file needs no moving back by the
        // sampler; short files are sampled from their start.
        uint64_t offset = size >= 8 ? size / 2 : 0;
        long value = 0;
        // For a 9-byte file the offset is 4, bytes 4 to 7 are summed, and the size field is 13.
        // For a 5-byte file the offset is 0, bytes 0 to 3 are summed, and the field is 5. A 2-byte
        // file sums only its 2 bytes.
        for (uint64_t i = offset; i < offset + 4 && i < size; ++i) {
            value += static_cast<unsigned char>(bytes[i]);
        }
        lines += line + " " + std::to_string(size + offset) + " " + std::to_string(value) + "\n";
    }
    return lines;
}

// The steps run in order. Files listed through add or listed.push_back are covered by
// checksum.ovri, with VERSION last. hda1.tgz, the package files and checksum.ovri itself are
// written without being listed.
SamplePatch makeSamplePatch(Appliance &a, const SamplePatchOptions &options)
{
    const std::string &d = options.dir;
    a.makeDir(d);
    std::string system = a.readFile("/etc.defaults/VERSION");
    std::string conf = a.readFile("/etc.defaults/ovriinfo.conf");

    std::vector<std::string> listed;  // the files the checksum list covers
    // Writes a file into the patch folder and adds its name to the checksum list in writing order.
    auto add = [&](const std::string &name, const std::string &content, mode_t mode = 0644) {
        a.writeFile(d + "/" + name, content, mode);
        listed.push_back(name);
    };
    if (!options.updater.empty()) {
        a.copyIn(options.updater, d + "/updater", 0755);
        listed.push_back("updater");
    }
    // The seeds seed*3+1, seed*3+2 and seed*3+3 keep the kernel, ramdisk and system image apart.
    // With seed 1 they are 4, 5 and 6.
    writeLarge(a, d + "/zImage", options.kernelBytes, options.seed * 3 + 1);
    writeLarge(a, d + "/rd.gz", options.ramdiskBytes, options.seed * 3 + 2);
    listed.push_back("zImage");
    listed.push_back("rd.gz");
    add("grub_cksum.ovri", "grub modules checksum " + std::to_string(options.seed) + "\n");
    add("OvriBootLoader.efi", "EFI boot loader of the patch, seed " + std::to_string(options.seed) + "\n" +
                                  sampleBytes(4096, options.seed + 11));
    add("GRUB_VER", "GRUB_VERSION=" + std::to_string(options.grubVersion) + "\n");
    add("grub.conf", "menuentry \"QOR\" { linux /zImage root=/dev/md0 ; initrd /rd.gz }\n");
    add("H2OFFT-Lx64", flashTool(), 0755);
    // The flash tool's answer is keyed by patch folder: with the default folder this writes
    // "/etc/standins/H2OFFT-Lx64/volume1/patch.status".
    a.writeFile("/etc/standins/H2OFFT-Lx64" + d + ".status", std::to_string(options.biosExitCode) + "\n");
    add("bios.ROM", sampleBytes(64u << 10, options.seed + 13));
    add("platform.ini", "[Platform]\nFlashAll=1\n");
    add("isfl_drv_x64.ko", "isfl kernel module\n");
    add("lfdd_drv.ko", "lfdd kernel module\n");

    // The system image: an archive of the system's data, xz-compressed.
    a.remove(kBuildDir);
    // The build folder is removed before it is made, so no leftover from an earlier call gets into
    // the archive.
    a.makeDir(kBuildDir);
    writeLarge(a, std::string(kBuildDir) + "/system.img", options.systemBytes, options.seed * 3 + 3);
    // -C makes the archive hold only the entry "system.img", without the build folder's path.
    mustRun(a, {"/bin/tar", "-C", kBuildDir, "-cf", std::string(kBuildDir) + "/system.tar", "system.img"});
    SamplePatch patch;
    patch.dir = d;
    // The size is taken from the uncompressed archive before xz replaces it with system.tar.xz; it
    // later becomes VERSION's extractsize.
    patch.systemImageBytes = hostSize(a, std::string(kBuildDir) + "/system.tar");
    // -0 is xz's fastest preset and -T1 keeps it to one thread; -f overwrites an old .xz.
    mustRun(a, {"/usr/bin/xz", "-0", "-T1", "-f", std::string(kBuildDir) + "/system.tar"});
    mustRun(a, {"/bin/mv", "-f", std::string(kBuildDir) + "/system.tar.xz", d + "/hda1.tgz"});
    a.remove(kBuildDir);

    // These files sit in the folder but stay out of the checksum list. The extract sizes written
    // into VERSION for them are fixed numbers, not their sizes.
    if (options.packages) {
        a.writeFile(d + "/packages/Storage.qpk", sampleBytes(16u << 10, options.seed + 17));
        a.writeFile(d + "/packages/Media.qpk", sampleBytes(8u << 10, options.seed + 19));
        a.writeFile(d + "/indexdb.txz", sampleBytes(4u << 10, options.seed + 23));
        a.writeFile(d + "/ovrihdpack_img.txz", sampleBytes(2u << 10, options.seed + 29));
    }

    // The patch's build is the appliance's plus the offset: "4000" with the default offset 100
    // gives 4100. std::stol throws when the value is not a number.
    long build = std::stol(keyOf(system, "buildnumber")) + options.buildOffset;
    std::string major = keyOf(system, "majorversion");
    // extractsize is the archive size in KiB rounded up: 1025 bytes give 2. The unique key comes
    // from ovriinfo.conf and the major version from the appliance, so the patch fits the appliance
    // it was built in.
    add("VERSION", "unique=\"" + keyOf(conf, "unique") + "\"\n" +
                       "majorversion=\"" + major + "\"\n" +
                       "minorversion=\"2\"\n"
                       "productversion=\"" + major + ".2\"\n"
                       "buildphase=\"1\"\n"
                       "buildnumber=\"" + std::to_string(build) + "\"\n" +
                       "extractsize=\"" + std::to_string((patch.systemImageBytes + 1023) / 1024) + "\"\n" +
                       "packageextractsize=\"" + std::to_string(options.packages ? 64 : 0) + "\"\n" +
                       "indexdbextractsize=\"" + std::to_string(options.packages ? 16 : 0) + "\"\n" +
                       "ovrihdpackimgextractsize=\"" + std::to_string(options.packages ? 8 : 0) + "\"\n");

    // VERSION was added last, so the list ends with its line, and the same text is both returned
    // and written as checksum.ovri.
    patch.checksumList = checksumLines(a, d, listed);
    a.writeFile(d + "/checksum.ovri", patch.checksumList);
    return patch;
}

// The installed boot files are built in a temporary folder so checksumLines can run on them, then
// copied onto the devices, and the folder is removed. The fixed seeds 101 to 104 make the
// installed images the same in every call with the same shape.
std::vector<std::string> addUpgradeDisks(Appliance &a, const UpgradeDisksShape &shape)
{
    a.addLoopDevice("/dev/ovriboot1", shape.bootBytes, "ext2");
    a.addLoopDevice("/dev/ovriboot2", shape.bootBytes, "ext2");
    a.addLoopDevice("/dev/md0", shape.systemBytes, "ext2");
    // Where the BIOS flash tool's modules are kept.
    a.makeDir("/lib/modules");

    // The installed system's boot files, listed where they are made.
    const std::string old = "/var/tmp/installed-boot";
    // Clears what an earlier call may have left in the temporary folder.
    a.remove(old);
    a.writeFile(old + "/zImage", sampleBytes(shape.kernelBytes, 101));
    a.writeFile(old + "/rd.gz", sampleBytes(shape.ramdiskBytes, 102));
    a.writeFile(old + "/grub_cksum.ovri", "grub modules checksum of the installed system\n");
    a.writeFile(old + "/i211Tools.tgz", sampleBytes(2048, 103));
    a.writeFile(old + "/OvriBootLoader.efi", "EFI boot loader installed\n" + sampleBytes(2048, 104));
    std::vector<std::string> boot2 = {"zImage", "rd.gz", "grub_cksum.ovri"};
    // The second partition's list covers only these three files, not i211Tools.tgz, and the EFI
    // file gets a list of its own.
    std::string list2 = checksumLines(a, old, boot2);
    std::string efiList = checksumLines(a, old, {"OvriBootLoader.efi"});

    for (const std::string &name : boot2) {
        a.writeFileOnDevice("/dev/ovriboot2", "/" + name, a.readFile(old + "/" + name));
    }
    if (shape.i211Tools) {
        a.writeFileOnDevice("/dev/ovriboot2", "/i211Tools.tgz", a.readFile(old + "/i211Tools.tgz"));
    }
    // The checksum list goes on the partition after the files it describes.
    a.writeFileOnDevice("/dev/ovriboot2", "/checksum.ovri", list2);

    a.writeFileOnDevice("/dev/ovriboot1", "/zImage", a.readFile(old + "/zImage"));
    a.writeFileOnDevice("/dev/ovriboot1", "/rd.gz", a.readFile(old + "/rd.gz"));
    a.writeFileOnDevice("/dev/ovriboot1", "/GRUB_VER", "GRUB_VERSION=" + std::to_string(shape.grubVersion) + "\n");
    a.writeFileOnDevice("/dev/ovriboot1", "/EFI/boot/OvriBootLoader.efi", a.readFile(old + "/OvriBootLoader.efi"));
    a.writeFileOnDevice("/dev/ovriboot1", "/EFI/boot/checksum.ovri", efiList);
    a.writeFileOnDevice("/dev/ovriboot1", "/EFI/boot/grub.conf", "menuentry \"QOR installed\" {}\n");
    a.remove(old);
    // The returned names are those written to the second boot partition, without a leading slash,
    // checksum list included.
    boot2.push_back("checksum.ovri");
    if (shape.i211Tools) {
        boot2.push_back("i211Tools.tgz");
    }
    return boot2;
}

// The mount point gets no directory of its own on the host side: the read-only mount lasts only as
// long as that shell run. A device with no files gives an empty vector.
std::vector<DeviceFile> deviceFiles(Appliance &a, const std::string &devInside)
{
    // Listed in a run of its own, whose mount dies with it.
    RunResult r = mustRun(a, {"/bin/sh", "-c",
                              "mkdir -p /mnt/peek && mount -o ro \"$0\" /mnt/peek && cd /mnt/peek && "
                              "find . -type f ! -path './lost+found/*' | sort",
                              devInside});
    std::vector<DeviceFile> files;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // find prints each path from "./", so dropping the first character gives the path on the
        // file system.
        std::string path = line.substr(1);  // "./x" -> "/x"
        files.push_back({path, a.readFileOnDevice(devInside, path)});
    }
    return files;
}

namespace {

// These markers frame the listing that kBootMountsListing prints, and bootMountsListed looks for
// them.
const char kListingStart[] = "--- boot mounts ---";
const char kListingEnd[] = "--- end of boot mounts ---";

// A point counts when it equals a prefix or lies below it: "/boot/efi/EFI" counts, "/boot/efix"
// does not.
bool isBootMountPoint(const std::string &point)
{
    for (const std::string &p : {std::string("/tmp/bootmnt"), std::string("/boot/efi")}) {
        if (point == p || point.rfind(p + "/", 0) == 0) {
            return true;
        }
    }
    return false;
}

// semget with no creation flags only finds an existing set, so a failure here means no such set.
int semaphoreValue()
{
    // No semaphore is a lock nobody ever took.
    int id = semget(0x09335808, 1, 0);
    // Without the set the value is 1, the same as a free lock. Otherwise GETVAL returns the
    // current value, or -1 on error, which does not count as free.
    return id < 0 ? 1 : semctl(id, 0, GETVAL);
}

}  // namespace

// The line end first: the program's output need not end with one.
const std::string kBootMountsListing =
    std::string("printf '\\n%s\\n' '") + kListingStart +
    "'; awk '$5 == \"/tmp/bootmnt\" || $5 == \"/boot/efi\" || index($5, \"/tmp/bootmnt/\") == 1 || "
    "index($5, \"/boot/efi/\") == 1' /proc/self/mountinfo && echo '" +
    kListingEnd + "'";

RunResult runListingBootMounts(Appliance &a, const std::vector<std::string> &argv, const RunOptions &options)
{
    // The program's arguments follow "sh", which becomes $0, so "$@" runs them unchanged. Its
    // status is kept in rc through the listing, so the run's exit code stays the program's.
    std::vector<std::string> shell = {"/bin/sh", "-c", "\"$@\"; rc=$?; " + kBootMountsListing + "; exit $rc", "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return a.run(shell, options);
}

bool bootMountsListed(const std::string &runOutput, std::vector<std::string> *lines)
{
    const std::string start = std::string("\n") + kListingStart + "\n";
    // The last start marker is taken, so marker text that the program printed itself earlier does
    // not count. The leading newline matches the one printf puts before the marker.
    size_t at = runOutput.rfind(start);
    if (at == std::string::npos) {
        return false;
    }
    // The output vector is cleared only once a listing has been found; on false without a start
    // marker it keeps what it held.
    lines->clear();
    std::istringstream in(runOutput.substr(at + start.size()));
    // Reaching the end of the output before the end marker means the listing was cut off, and that
    // counts as not listed.
    for (std::string line; std::getline(in, line);) {
        if (line == kListingEnd) {
            return true;
        }
        lines->push_back(line);
    }
    return false;
}

bool bootSemaphoreFree(Appliance &a)
{
    // The semaphore is read by a function run inside the appliance, whose IPC namespace all its
    // runs share, and the answer comes back as 0 for free and 1 for held.
    return a.call([] { return semaphoreValue() == 1 ? 0 : 1; }) == 0;
}

bool bootLockFree(Appliance &a, const std::string &runOutput)
{
    std::vector<std::string> mounts;
    // The checks run in order and stop at the first that fails, so the semaphore is queried only
    // when the run's listing exists and is empty.
    return bootMountsListed(runOutput, &mounts) && mounts.empty() && bootSemaphoreFree(a);
}

bool bootLockFreeHere()
{
    std::ifstream in("/proc/self/mountinfo");
    if (!in) {
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string id, parent, dev, root, point;
        // The fifth field of a mountinfo line is the mount point.
        words >> id >> parent >> dev >> root >> point;
        if (isBootMountPoint(point)) {
            return false;
        }
    }
    // Unlike bootSemaphoreFree, this reads the semaphore directly, since it already runs inside
    // the appliance.
    return semaphoreValue() == 1;
}

}  // namespace sandbox
