// A patch whose file or folder is a symbolic link to a good file elsewhere
// in the appliance: the product `updater` runs a complete upgrade, and the
// link must never be followed. The step that would take the file fails
// with the status it has for a file it cannot read, its log names the
// link, and nothing of the link's target reaches the boot partitions, the
// system partition or the volume. Followed, every one of these links would
// have let the run go on as if the patch carried the file.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/sample_patch.h"
#include "tests/support/case_rows.h"
#include "tests/support/log_match.h"
#include "tests/updater/upgrade_run_support.h"

namespace {

using logmatch::HasMessage;
using upgraderun::LogText;
using upgraderun::NewBootSet;
using upgraderun::Record;

const std::string kPatch = "/volume1/patch";
const std::string kProgram = kPatch + "/updater";
// Where the links lead: outside the patch and the volume, as "/etc/shadow".
const std::string kElsewhere = "/etc/linked";
const std::string kBoot1 = "/dev/ovriboot1";
const std::string kBoot2 = "/dev/ovriboot2";

// What a row expects of the boot partitions after the run.
enum class Boot { kOld, kNew, kAny };

struct LinkCase {
    std::string name;
    std::string item;  // the patch's file or folder made a link, below the patch folder
    std::vector<std::string> args;
    // Set-up before the link is made: files the sample patch lacks, the
    // target's own bytes.
    std::function<void(sandbox::Appliance &)> before;
    int exitCode;
    std::string finalRecord;
    Boot boot2;
    Boot boot1;
    std::vector<std::string> absent;  // paths in the appliance that the run must not have made
    std::string message = "";         // in the message file; "" for no check
};

sandbox::Options ApplianceOptions()
{
    sandbox::Options o;
    o.volumeBytes = 96ull << 20;
    return o;
}

// Every regular file at or below a host path, links not followed.
std::vector<std::string> HostFiles(const std::string &root)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    const fs::file_status st = fs::symlink_status(root);
    if (fs::is_regular_file(st)) {
        files.push_back(root);
    } else if (fs::is_directory(st)) {
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(root)) {
            if (fs::is_regular_file(e.symlink_status())) {
                files.push_back(e.path().string());
            }
        }
    }
    return files;
}

// The bytes of each file at or below a path in the appliance.
std::vector<sandbox::DeviceFile> FilesIn(sandbox::Appliance &a, const std::string &inside)
{
    std::vector<sandbox::DeviceFile> files;
    const std::string host = a.hostPath(inside);
    for (const std::string &path : HostFiles(host)) {
        const std::string name = inside + path.substr(host.size());
        files.push_back({name, a.readFile(name)});
    }
    return files;
}

class PatchLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PatchLink, IsRefusedAndNothingOfItsTargetIsTaken)
{
    const LinkCase &c = GetParam();
    sandbox::Appliance a(ApplianceOptions());
    sandbox::addUpgradeDisks(a);
    sandbox::SamplePatchOptions options;
    options.updater = OVRI_UPDATER_BIN;
    const sandbox::SamplePatch patch = sandbox::makeSamplePatch(a, options);
    if (c.before) {
        c.before(a);
    }
    const std::vector<sandbox::DeviceFile> oldBoot1 = sandbox::deviceFiles(a, kBoot1);
    const std::vector<sandbox::DeviceFile> oldBoot2 = sandbox::deviceFiles(a, kBoot2);
    const std::vector<sandbox::DeviceFile> newBoot2 = NewBootSet(a, patch);

    // The patch's own file or folder is moved out and a link put in its
    // place: the target is exactly what the patch carried.
    const std::string item = kPatch + "/" + c.item;
    const std::string target = kElsewhere + "/" + c.item;
    a.makeDir(target.substr(0, target.rfind('/')));
    ASSERT_EQ(a.run({"/bin/mv", "--", item, target}).exitCode, 0) << item;
    a.symlink(target, item);
    const std::vector<sandbox::DeviceFile> targetFiles = FilesIn(a, target);
    ASSERT_FALSE(targetFiles.empty());

    sandbox::RunOptions o;
    o.cwd = kPatch;
    o.timeoutSeconds = 240;
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const sandbox::RunResult r = sandbox::runListingBootMounts(a, argv, o);
    EXPECT_EQ(r.exitCode, c.exitCode) << LogText(a);
    EXPECT_EQ(Record(a.readFile("/tmp/update.progress")), c.finalRecord);
    EXPECT_TRUE(HasMessage(a, item + " is a symbolic link: refused")) << LogText(a);
    EXPECT_TRUE(sandbox::bootLockFree(a, r.out)) << r.out;

    // The link stays the patch's, where it was.
    struct stat st;
    ASSERT_EQ(lstat(a.hostPath(item).c_str(), &st), 0) << item << " is gone from the patch";
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << item;

    const std::vector<sandbox::DeviceFile> boot1 = sandbox::deviceFiles(a, kBoot1);
    const std::vector<sandbox::DeviceFile> boot2 = sandbox::deviceFiles(a, kBoot2);
    if (c.boot2 != Boot::kAny) {
        EXPECT_TRUE(boot2 == (c.boot2 == Boot::kOld ? oldBoot2 : newBoot2))
            << "the second boot partition does not hold the expected set";
    }
    if (c.boot1 == Boot::kOld) {
        EXPECT_TRUE(boot1 == oldBoot1) << "the factory partition changed";
    }
    // No file of the partitions nor of the volume (the patch aside, which
    // lost the item to the link) holds the target's bytes.
    std::vector<sandbox::DeviceFile> everywhere = boot1;
    everywhere.insert(everywhere.end(), boot2.begin(), boot2.end());
    for (const sandbox::DeviceFile &f : sandbox::deviceFiles(a, "/dev/md0")) {
        everywhere.push_back(f);
    }
    for (const sandbox::DeviceFile &f : FilesIn(a, "/volume1")) {
        if (f.path.rfind(kPatch + "/", 0) != 0) {
            everywhere.push_back(f);
        }
    }
    for (const sandbox::DeviceFile &f : everywhere) {
        for (const sandbox::DeviceFile &t : targetFiles) {
            EXPECT_FALSE(f.bytes == t.bytes) << f.path << " holds the bytes of the link's target " << t.path;
        }
    }
    if (!c.message.empty()) {
        EXPECT_NE(a.readFile("/tmp/update.message").find(c.message), std::string::npos)
            << a.readFile("/tmp/update.message");
    }
    for (const std::string &path : c.absent) {
        EXPECT_FALSE(a.exists(path)) << path;
    }
}

// A script of the patch that leaves a mark when it runs.
std::function<void(sandbox::Appliance &)> Script(const std::string &name, const std::string &mark)
{
    return [name, mark](sandbox::Appliance &a) {
        a.writeFile(kPatch + "/" + name, "#!/bin/sh\necho ran > " + mark + "\n", 0755);
    };
}

std::vector<LinkCase> Cases()
{
    const std::vector<std::string> nothingStaged = {"/volume1/OvriUpgrade.tar", "/volume1/OvriUpgrade.tar.gz",
                                                    "/volume1/OvriUpgradePackages"};
    auto staged = [&](std::vector<std::string> more) {
        more.insert(more.end(), nothingStaged.begin(), nothingStaged.end());
        return more;
    };
    return {
        // The boot images: the install fails and puts the old set back.
        {"kernel", "zImage", {}, nullptr, 16, "P:-16", Boot::kOld, Boot::kOld, nothingStaged},
        {"ramdisk", "rd.gz", {}, nullptr, 16, "P:-16", Boot::kOld, Boot::kOld, nothingStaged},
        {"grub_checksums", "grub_cksum.ovri", {}, nullptr, 16, "P:-16", Boot::kOld, Boot::kOld, nothingStaged},
        {"checksum_list", "checksum.ovri", {}, nullptr, 16, "P:-16", Boot::kOld, Boot::kOld, nothingStaged},
        // The analysis: the user is told which file was refused.
        {"version", "VERSION", {}, nullptr, 7, "A:-7", Boot::kOld, Boot::kOld, nothingStaged,
         "extramsg=\"The update file " + kPatch + "/VERSION is a symbolic link and cannot be used.\""},
        // A small update's check of the model.
        {"small_update_version", "VERSION", {"-r", "/volume1"}, nullptr, 12, "A:-12", Boot::kOld, Boot::kOld,
         nothingStaged},
        // The factory partition: the update fails and the second boot
        // partition is rolled back.
        {"boot_loader", "OvriBootLoader.efi", {}, nullptr, 21, "P:-21", Boot::kOld, Boot::kOld, nothingStaged},
        {"boot_loader_version", "GRUB_VER", {}, nullptr, 21, "P:-21", Boot::kOld, Boot::kOld, nothingStaged},
        // A version file that cannot be read calls for a rewrite, whatever
        // the patch's says: the target would be copied onto the partition.
        {"boot_loader_version_to_a_password_file", "GRUB_VER", {},
         [](sandbox::Appliance &a) {
             a.writeFileOnDevice(kBoot1, "/GRUB_VER", "");
             a.writeFile(kPatch + "/GRUB_VER", "root:$6$salt$secret:19000:0:99999:7:::\n");
         },
         21, "P:-21", Boot::kOld, Boot::kOld, nothingStaged},
        // The BIOS: its tool never runs.
        {"bios_flash_tool", "H2OFFT-Lx64", {}, nullptr, 21, "P:-21", Boot::kOld, Boot::kAny,
         staged({sandbox::kFlashToolCalls})},
        {"bios_image", "bios.ROM", {}, nullptr, 21, "P:-21", Boot::kOld, Boot::kAny, staged({sandbox::kFlashToolCalls})},
        {"bios_settings", "platform.ini", {}, nullptr, 21, "P:-21", Boot::kOld, Boot::kAny,
         staged({sandbox::kFlashToolCalls})},
        {"bios_module", "isfl_drv_x64.ko", {}, nullptr, 21, "P:-21", Boot::kOld, Boot::kAny,
         staged({sandbox::kFlashToolCalls, "/lib/modules/isfl_drv_x64.ko"})},
        {"bios_second_module", "lfdd_drv.ko", {}, nullptr, 21, "P:-21", Boot::kOld, Boot::kAny,
         staged({sandbox::kFlashToolCalls, "/lib/modules/lfdd_drv.ko"})},
        // The boot-loader script never runs.
        {"boot_loader_script", "uboot_do_upd.sh", {}, Script("uboot_do_upd.sh", "/tmp/script-ran"), 19, "P:-19",
         Boot::kOld, Boot::kOld, staged({"/tmp/script-ran"})},
        // The system image: the staging fails and the rollback follows.
        {"system_image", "hda1.tgz", {}, nullptr, 26, "C:-26", Boot::kOld, Boot::kAny, nothingStaged},
        // A package archive's move is refused and the run goes on.
        {"packages", "packages", {}, nullptr, 0, "R:0", Boot::kNew, Boot::kAny, {"/volume1/OvriUpgradePackages"}},
        {"package_in_the_packages", "packages/Storage.qpk", {}, nullptr, 0, "R:0", Boot::kNew, Boot::kAny,
         {"/volume1/OvriUpgradePackages"}},
        {"index_archive", "indexdb.txz", {}, nullptr, 0, "R:0", Boot::kNew, Boot::kAny,
         {"/volume1/OvriUpgradeIndexdb.txz"}},
        {"hdpack_archive", "ovrihdpack_img.txz", {}, nullptr, 0, "R:0", Boot::kNew, Boot::kAny,
         {"/volume1/OvriUpgradeOvrihdpackImg.txz"}},
        // The manufacturing tool is not run; its failure never stops a run.
        {"manufacturing_tool", "updater_manutil", {}, Script("updater_manutil", "/tmp/manutil-ran"), 0, "R:0",
         Boot::kNew, Boot::kAny, {"/tmp/manutil-ran"}},
        // A group update's copy onto the factory partition fails.
        {"group_update_boot_menu", "grub.conf", {"-g"},
         [](sandbox::Appliance &a) { a.writeFile(kPatch + "/.update_ovriboot1", ""); }, 21, "P:-21", Boot::kAny,
         Boot::kAny, nothingStaged},
    };
}

using testcase::PrintTo;

INSTANTIATE_TEST_SUITE_P(Table, PatchLink, ::testing::ValuesIn(Cases()), testcase::ByRowName());

}  // namespace
