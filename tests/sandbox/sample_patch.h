// A sample patch and the disks an upgrade run needs, built inside an
// appliance for the tests, the demo and the benchmark: boot images, a
// checksum list made by the appliance's own cksum, a "VERSION" that fits the
// appliance's system, an xz-compressed system image, package archives and
// the BIOS files with a flash tool that records its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"

namespace sandbox {

struct SamplePatchOptions {
    std::string dir = "/volume1/patch";  // inside the appliance
    std::string updater;                 // host path of the program copied in as "updater"; "" for none
    uint64_t kernelBytes = 192u << 10;   // "zImage"
    uint64_t ramdiskBytes = 320u << 10;  // "rd.gz"
    uint64_t systemBytes = 2u << 20;     // the system image's data before it is archived and compressed
    int biosExitCode = 0;                // what the flash tool answers
    int grubVersion = 2;                 // "GRUB_VERSION" of the patch
    long buildOffset = 100;              // the patch's build number above the appliance's
    bool packages = true;                // "packages", "indexdb.txz", "ovrihdpack_img.txz"
    unsigned seed = 1;                   // varies the images' bytes
};

struct SamplePatch {
    std::string dir;
    uint64_t systemImageBytes = 0;  // "hda1.tgz" decompressed, as staged in "OvriUpgrade.tar"
    std::string checksumList;       // the patch's "checksum.ovri"
};

// Where the flash tool of a sample patch records its folder and arguments.
extern const char kFlashToolCalls[];

// Builds the patch folder. Throws std::runtime_error when a tool fails.
SamplePatch makeSamplePatch(Appliance &a, const SamplePatchOptions &options = {});

// Lines of a checksum list for files of a folder inside the appliance, as
// the system writes them: the appliance's "cksum -o 3" line of each file,
// the size plus the sample's offset, and the sample's value.
std::string checksumLines(Appliance &a, const std::string &dir, const std::vector<std::string> &names);

// Bytes of a boot image or system image; the same seed gives the same bytes.
std::string sampleBytes(uint64_t size, unsigned seed);

struct UpgradeDisksShape {
    uint64_t bootBytes = 16u << 20;    // each of "/dev/ovriboot1" and "/dev/ovriboot2"
    uint64_t systemBytes = 64u << 20;  // "/dev/md0", the system partition
    uint64_t kernelBytes = 96u << 10;  // the images the second boot partition holds now
    uint64_t ramdiskBytes = 160u << 10;
    int grubVersion = 1;               // the factory partition's boot-loader version
    bool i211Tools = false;            // an old "i211Tools.tgz" on the second boot partition
};

// The boot partitions with the images of the installed system (each with its
// checksum list) and an empty ext2 system partition. Returns the second boot partition's files.
std::vector<std::string> addUpgradeDisks(Appliance &a, const UpgradeDisksShape &shape = {});

// Every regular file of an ext2 device with its bytes, by path on the file
// system, for comparing a partition before and after a run.
struct DeviceFile {
    std::string path;
    std::string bytes;
    bool operator==(const DeviceFile &) const = default;
};
std::vector<DeviceFile> deviceFiles(Appliance &a, const std::string &devInside);

// What every way out of a run must leave behind for the next one: nothing
// mounted at "/tmp/bootmnt" or "/boot/efi" and the boot lock free.
//
// Each Appliance::run has a mount namespace of its own that dies with it, so
// what a program left mounted is seen only in that same run, after the
// program: kBootMountsListing, put at the end of the shell script that ran
// it, prints the lines of its own "/proc/self/mountinfo" whose mount point is
// one of the two (or below one) between two marker lines. The boot lock's
// semaphore lives in the IPC namespace that all runs of the appliance share.
extern const std::string kBootMountsListing;

// Runs a program as Appliance::run does, through a shell that lists the
// boot mounts after it; the exit status is the program's.
RunResult runListingBootMounts(Appliance &a, const std::vector<std::string> &argv, const RunOptions &options = {});

// The mount table lines that a run's output lists between the markers;
// false when the listing is not there whole (it did not run, or not to its end).
bool bootMountsListed(const std::string &runOutput, std::vector<std::string> *lines);

// The boot semaphore is free: its value is 1, or nobody ever made it.
bool bootSemaphoreFree(Appliance &a);

// The run whose output is given listed no boot mount, and the lock is free.
bool bootLockFree(Appliance &a, const std::string &runOutput);

// The same, from inside a function that Appliance::call runs, at its end.
bool bootLockFreeHere();

}  // namespace sandbox
