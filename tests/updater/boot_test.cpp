// Boot images on a real second boot partition (an ext2 loop device behind
// "/dev/ovriboot2") in the appliance, mounted under the real boot lock: the
// stock-taking, backup, install with its merged checksum list, verification
// and restore, each read back from the device byte for byte; the removal of
// a single file; and the product's check of the recover patch.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/sandbox/appliance.h"
#include "tests/sandbox/sample_patch.h"
#include "tests/support/case_rows.h"
#include "tests/support/log_match.h"
#include "tests/support/standins.h"
#include "tests/support/temp_dir.h"
#include "updater/updater_boot.h"
#include "updater/updater_run_state.h"

namespace {

const std::string kPatch = "/volume1/patch";
const std::string kBackup = "/volume1/ovrib@ckup";
const std::string kBoot1 = "/dev/ovriboot1";
const std::string kBoot2 = "/dev/ovriboot2";
constexpr int kRows = UPDT_PATCH_INFO_ROWS;

using logmatch::Blob;
using logmatch::HasMessage;
using logmatch::HasMessageStartingWith;

// Name to content of every entry of a folder; links and folders show as
// "<link>" and "<dir>" so that they can never pass for a file.
using Files = std::map<std::string, std::string>;

// What the device holds, read from a read-only mount of our own, so that
// only what reached the device counts.
Files DeviceFiles(sandbox::Appliance &a, const std::string &dev)
{
    testsupport::TempDir mountPoint("boot_test");
    const std::string dir = mountPoint.path();
    Files files;
    if (mount(a.hostPath(dev).c_str(), dir.c_str(), "ext2", MS_RDONLY, nullptr) != 0) {
        ADD_FAILURE() << "mount " << dev << ": " << strerror(errno);
        return files;
    }
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == ".." || name == "lost+found") {
                continue;
            }
            std::string path = dir + "/" + name;
            struct stat st;
            lstat(path.c_str(), &st);
            if (S_ISREG(st.st_mode)) {
                std::ifstream in(path, std::ios::binary);
                std::ostringstream content;
                content << in.rdbuf();
                files[name] = content.str();
            } else {
                files[name] = S_ISDIR(st.st_mode) ? "<dir>" : "<link>";
            }
        }
        closedir(d);
    }
    umount2(dir.c_str(), 0);
    return files;
}

// Checksum-list lines for files of a folder, as the appliance's tool and the
// sampler make them; the sample is taken at a random offset.
std::string ListLines(sandbox::Appliance &a, const std::string &dir, const std::vector<std::string> &names)
{
    std::vector<std::string> argv = {"/usr/bin/cksum", "-o", "3", "--"};
    argv.insert(argv.end(), names.begin(), names.end());
    sandbox::RunOptions ro;
    ro.cwd = dir;
    sandbox::RunResult r = a.run(argv, ro);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream tool(r.out);
    std::string lines;
    for (const std::string &name : names) {
        std::string toolLine;
        std::getline(tool, toolLine);
        int64_t offset = -1, value = 0, size = 0;
        EXPECT_EQ(OvricksumFileSample(a.hostPath(dir + "/" + name).c_str(), &offset, &value, &size), 0) << name;
        lines += toolLine + " " + std::to_string(size + offset) + " " + std::to_string(value) + "\n";
    }
    return lines;
}

const Files kOldPartition = {
    {"zImage", Blob("old zImage", 3000)},
    {"rd.gz", Blob("old rd.gz", 2500)},
    {"grub_cksum.ovri", Blob("old grub", 300)},
    {"vendor", Blob("old vendor", 200)},
    {"updater", Blob("old updater", 700)},
    {"VERSION", "buildnumber=\"25556\"\n"},
    {"checksum.ovri", "old list line\n"},
};

// How a run sets the updater's state: eMMC-boot model or not, its volume.
struct RunState {
    bool emmc = false;
    std::string volume = "/volume1";
};

// The cases' edits reach into the fixture, so it is all public.
class BootImages : public ::testing::Test {
public:
    void SetUp() override { Build(kOldPartition); }

    // A fresh appliance whose second boot partition holds the given files,
    // with an installed system and a patch that carries the three mandatory
    // images, "updater", "VERSION" and, as the list says, extra files.
    void Build(const Files &partition, const std::vector<std::string> &extra = {})
    {
        sandbox::Options o;
        o.volumeBytes = 32ull << 20;
        a_ = std::make_unique<sandbox::Appliance>(o);
        a_->addLoopDevice(kBoot1, 4ull << 20, "ext2");
        a_->addLoopDevice(kBoot2, 4ull << 20, "ext2");
        for (const auto &[name, content] : partition) {
            a_->writeFileOnDevice(kBoot2, name, content);
        }
        a_->writeFile("/etc.defaults/ovriinfo.conf", "unique=\"ovri_x86_ds0000\"\n");
        a_->writeFile("/etc.defaults/VERSION", kSystemVersion);
        patch_ = {
            {"zImage", Blob("new zImage", 20000)},
            {"rd.gz", Blob("new rd.gz", 9000)},
            {"grub_cksum.ovri", Blob("new grub", 400)},
            {"updater", Blob("new updater", 1500)},
            {"VERSION", kPatchVersion},
        };
        for (const std::string &name : extra) {
            patch_[name] = Blob("new " + name, 5000);
        }
        for (const auto &[name, content] : patch_) {
            a_->writeFile(kPatch + "/" + name, content);
        }
        std::vector<std::string> listed;
        for (const auto &entry : patch_) {
            listed.push_back(entry.first);
        }
        lines_ = ListLines(*a_, kPatch, listed);
        writeList(lines_);
    }

    void writeList(const std::string &text)
    {
        a_->writeFile(kPatch + "/checksum.ovri", text);
        patch_["checksum.ovri"] = text;
    }

    // The patch list's line of one file.
    std::string lineOf(const std::string &name) const
    {
        std::istringstream in(lines_);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string crc, size, file;
            words >> crc >> size >> file;
            if (file == name) {
                return line + "\n";
            }
        }
        ADD_FAILURE() << "no line for " << name;
        return "";
    }

    // Runs fn in the appliance as the flash step does: in the patch
    // directory, with the second boot partition mounted and a table fresh
    // from the template. fn's EXPECTs count; its result is the status.
    int withPartition(const std::function<int(PATCH_INFO *)> &fn, const RunState &run = {})
    {
        return a_->call([&] {
            snprintf(gVolumePath, sizeof(gVolumePath), "%s", run.volume.c_str());
            snprintf(gPatchDir, sizeof(gPatchDir), "%s", kPatch.c_str());
            gSupportEmmcBoot = run.emmc ? 1 : 0;
            if (chdir(kPatch.c_str()) != 0 || OVRIBoot2Mount() != 0) {
                return 90;
            }
            PATCH_INFO rows[kRows];
            memcpy(rows, gPatchInfoTemplate, sizeof(rows));
            // Only this child's own failures count; the parent's earlier
            // ones came along with the fork.
            const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
            const int failuresBefore = result->total_part_count();
            int rc = fn(rows);
            OVRIBoot2Umount();
            return rc != 0 ? rc : (result->total_part_count() > failuresBefore ? 1 : 0);
        });
    }

    // Stock-taking, backup and install in a row; each must succeed.
    int install(const RunState &run = {}, int smallUpdate = 0)
    {
        return withPartition(
            [smallUpdate](PATCH_INFO *rows) {
                EXPECT_EQ(OVRIBootInitPatch(rows, kRows), 0);
                EXPECT_EQ(OVRIBootBackupPatch(rows, kRows), 0);
                EXPECT_EQ(OVRIBootInstallPatch(rows, kRows, smallUpdate), 0);
                return 0;
            },
            run);
    }

    static constexpr char kSystemVersion[] =
        "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"3\"\nproductversion=\"6.2.4\"\n"
        "buildnumber=\"25556\"\n";
    static constexpr char kPatchVersion[] =
        "unique=\"ovri_x86_ds0000\"\nmajorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"2\"\n"
        "productversion=\"7.1\"\nbuildnumber=\"42218\"\nextractsize=1048576\npackageextractsize=20480\n"
        "indexdbextractsize=3072\novrihdpackimgextractsize=4096\n";

    std::unique_ptr<sandbox::Appliance> a_;
    Files patch_;        // the patch folder's files
    std::string lines_;  // the patch list's lines of all its other files
};

// Space a file takes, in the stock-taking's measure.
int64_t Allocated(const char *path)
{
    struct stat st;
    EXPECT_EQ(stat(path, &st), 0) << path;
    return static_cast<int64_t>(st.st_blocks) * 512;
}

TEST(BootTable, TemplateNamesTheEightRows)
{
    struct Row {
        const char *part, *file;
        int mandatory;
    };
    const Row rows[kRows] = {
        {"zImage", "zImage", 1},   {"rd.gz", "rd.gz", 1},     {"vendor", "vender", 0},
        {"grub_cksum.ovri", "grub_cksum.ovri", 1},             {"hda1.tgz", "hda1.tgz", 0},
        {"updater", "updater", 0}, {"VERSION", "VERSION", 0}, {"checksum.ovri", "checksum.ovri", 0},
    };
    for (int i = 0; i < kRows; ++i) {
        const PATCH_INFO &t = gPatchInfoTemplate[i];
        EXPECT_STREQ(t.part, rows[i].part) << i;
        EXPECT_STREQ(t.file, rows[i].file) << i;
        EXPECT_EQ(t.fmandatory, rows[i].mandatory) << i;
        EXPECT_EQ(t.start, 0u) << i;
        EXPECT_EQ(t.datalen, 0) << i;
        EXPECT_EQ(t.size, 0u) << i;
        EXPECT_EQ(t.balance, 0) << i;
        EXPECT_EQ(t.resize, 0) << i;
        EXPECT_EQ(t.fneedupdate, 0) << i;
    }
}

TEST_F(BootImages, StockTakingMeasuresThePatchElseThePartition)
{
    // The vendor row's file is "vender" in the patch and looked up under
    // that name on the partition too.
    struct Case {
        const char *what;
        bool inPatch, onPartition;
    };
    const Case cases[] = {
        {"nowhere", false, false},
        {"on the partition only", false, true},
        {"in the patch", true, true},
    };
    for (const Case &c : cases) {
        Files partition = kOldPartition;
        if (c.onPartition) {
            partition["vender"] = Blob("old vender", 6000);
        }
        Build(partition, c.inPatch ? std::vector<std::string>{"vender"} : std::vector<std::string>{});
        EXPECT_EQ(withPartition([&](PATCH_INFO *rows) {
                      EXPECT_EQ(OVRIBootInitPatch(rows, kRows), 0);
                      // The mandatory images are measured in the patch, not
                      // on the partition, whose older ones are smaller.
                      EXPECT_EQ(rows[0].fneedupdate, 1);
                      EXPECT_EQ(rows[0].datalen, Allocated("zImage"));
                      EXPECT_NE(rows[0].datalen, Allocated("/tmp/bootmnt/zImage"));
                      const PATCH_INFO &vendor = rows[2];
                      EXPECT_EQ(vendor.fneedupdate, c.inPatch ? 1 : 0);
                      if (c.inPatch) {
                          EXPECT_EQ(vendor.datalen, Allocated("vender"));
                      } else if (c.onPartition) {
                          EXPECT_EQ(vendor.datalen, Allocated("/tmp/bootmnt/vender"));
                          EXPECT_GE(vendor.datalen, 6000);
                      } else {
                          EXPECT_EQ(vendor.datalen, 0);
                      }
                      // "hda1.tgz" is nowhere; the rest is in the patch.
                      const int expected[kRows] = {1, 1, c.inPatch, 1, 0, 1, 1, 1};
                      for (int i = 0; i < kRows; ++i) {
                          EXPECT_EQ(rows[i].fneedupdate, expected[i]) << rows[i].part;
                      }
                      EXPECT_EQ(rows[4].datalen, 0);
                      return 0;
                  }),
                  0)
            << c.what;
    }
}

TEST_F(BootImages, StockTakingStopsAtTheFirstRowThatFails)
{
    struct Case {
        const char *lacking;  // a mandatory image the patch lacks, or none
        int failingRow;
        std::string message;
    };
    const Case cases[] = {
        {"zImage", 0, "Lake of zImage for upgrade"},
        {"rd.gz", 1, "Lake of rd.gz for upgrade"},
        {"grub_cksum.ovri", 3, "Lake of grub_cksum.ovri for upgrade"},
        // A partition file whose status cannot be read is no missing file.
        {nullptr, 4, "Failed to stat file /tmp/bootmnt/hda1.tgz"},
    };
    for (const Case &c : cases) {
        Build(kOldPartition);
        if (c.lacking) {
            a_->remove(kPatch + "/" + c.lacking);
        }
        EXPECT_EQ(withPartition([&](PATCH_INFO *rows) {
                      if (!c.lacking) {
                          // A link that points at itself.
                          EXPECT_EQ(symlink("hda1.tgz", "/tmp/bootmnt/hda1.tgz"), 0);
                      }
                      for (int i = 0; i < kRows; ++i) {
                          rows[i].datalen = -7;
                          rows[i].fneedupdate = -7;
                      }
                      EXPECT_EQ(OVRIBootInitPatch(rows, kRows), -1);
                      EXPECT_EQ(rows[c.failingRow].fneedupdate, 0);
                      for (int i = c.failingRow + 1; i < kRows; ++i) {
                          EXPECT_EQ(rows[i].fneedupdate, -7) << rows[i].part;
                          EXPECT_EQ(rows[i].datalen, -7) << rows[i].part;
                      }
                      return 0;
                  }),
                  0)
            << c.message;
        EXPECT_TRUE(HasMessage(*a_, c.message)) << c.message;
    }
}

TEST_F(BootImages, InstallWritesTheImagesWithTheirListLinesOnly)
{
    // On eMMC-boot models "hda1.tgz" is an image; elsewhere it is removed
    // from the partition like "updater" and "VERSION".
    for (bool emmc : {false, true}) {
        Files partition = kOldPartition;
        partition["hda1.tgz"] = Blob("old hda1", 800);
        Build(partition, {"hda1.tgz"});
        // The name is matched without regard to case, and as plain text: a
        // dot is no wildcard.
        const std::string other = "1 2 ZIMAGE.bak 3 4\n";
        const std::string noMatch = "5 6 rdXgz 7 8\n";
        writeList(other + lines_ + noMatch);
        // A link planted at a fixed merge-file name in "/tmp" is left alone:
        // the list is merged in memory.
        a_->writeFile("/etc/victim", "precious\n");
        a_->symlink("/etc/victim", "/tmp/checksum.ovri.tmp");

        ASSERT_EQ(install({emmc}), 0) << emmc;

        Files expected = {
            {"zImage", patch_["zImage"]},
            {"rd.gz", patch_["rd.gz"]},
            {"grub_cksum.ovri", patch_["grub_cksum.ovri"]},
            {"vendor", kOldPartition.at("vendor")},
        };
        std::string list = other + lineOf("zImage") + lineOf("rd.gz") + lineOf("grub_cksum.ovri");
        if (emmc) {
            expected["hda1.tgz"] = patch_["hda1.tgz"];
            list += lineOf("hda1.tgz");
        }
        expected["checksum.ovri"] = list;
        EXPECT_EQ(DeviceFiles(*a_, kBoot2), expected) << "eMMC " << emmc;
        EXPECT_EQ(a_->readFile("/etc/victim"), "precious\n");
        EXPECT_TRUE(HasMessage(*a_, "checksum generated by [/bin/grep -i zImage checksum.ovri >> "
                                    "/tmp/checksum.ovri.tmp]"));
        EXPECT_TRUE(HasMessage(*a_, "file [/tmp/bootmnt/updater] is being removed"));
        EXPECT_TRUE(HasMessage(*a_, "file [rd.gz] is being copied to [/tmp/bootmnt]"));
        EXPECT_TRUE(HasMessage(*a_, "file [/tmp/bootmnt/VERSION] process done."));
        EXPECT_TRUE(HasMessage(*a_, "checksum file updated by [/bin/cp -f /tmp/checksum.ovri.tmp "
                                    "/tmp/bootmnt/checksum.ovri]"));
        // The first boot partition is never touched.
        EXPECT_EQ(DeviceFiles(*a_, kBoot1), Files{});
    }
}

TEST_F(BootImages, InstalledImagesVerifyAndADamagedOneDoesNot)
{
    ASSERT_EQ(install(), 0);
    // A fresh mount, as the run verifies, reads what is on the device.
    auto verify = [this] {
        return a_->call([] {
            if (OVRIBoot2Mount() != 0) {
                return 90;
            }
            int rc = OVRIBootVerifyPatch("/tmp/bootmnt");
            OVRIBoot2Umount();
            return rc & 0xff;
        });
    };
    EXPECT_EQ(verify(), 0);
    std::string rd = patch_["rd.gz"];
    rd[rd.size() / 2] ^= 0x20;
    a_->writeFileOnDevice(kBoot2, "rd.gz", rd);
    EXPECT_EQ(verify(), 0xff);
    EXPECT_EQ(a_->call([] { return OVRIBootVerifyPatch("/nonexistent") & 0xff; }), 0xff);
}

TEST_F(BootImages, FailedInstalls)
{
    struct Case {
        const char *what;
        std::function<void(BootImages &)> edit;
        int result;
        std::string message;
        // The partition's files that the failure leaves changed.
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"system version unreadable",
         [](BootImages &t) { t.a_->writeFile("/etc.defaults/VERSION", "majorversion=\"6\"\n"); }, 6,
         "Failed to get sys (/) info", {}},
        {"patch version unreadable",
         [](BootImages &t) { t.a_->writeFile(kPatch + "/VERSION", "unique=\"ovri_x86_ds0000\"\n"); }, 7,
         "Failed to get patch (/volume1/patch) info", {}},
        {"an image without a list line",
         [](BootImages &t) { t.writeList(t.lineOf("zImage") + t.lineOf("grub_cksum.ovri")); }, -1,
         "Fail to get checksum. [/bin/grep -i rd.gz checksum.ovri >> /tmp/checksum.ovri.tmp]", {"zImage"}},
        {"no list at all", [](BootImages &t) { t.a_->remove(kPatch + "/checksum.ovri"); }, -1,
         "Fail to get checksum. [/bin/grep -i zImage checksum.ovri >> /tmp/checksum.ovri.tmp]", {}},
    };
    for (const Case &c : cases) {
        Build(kOldPartition);
        c.edit(*this);
        const Files before = DeviceFiles(*a_, kBoot2);
        EXPECT_EQ(withPartition([&](PATCH_INFO *rows) {
                      EXPECT_EQ(OVRIBootInitPatch(rows, kRows), 0);
                      EXPECT_EQ(OVRIBootInstallPatch(rows, kRows, 0), c.result);
                      return 0;
                  }),
                  0)
            << c.what;
        EXPECT_TRUE(HasMessage(*a_, c.message)) << c.what;
        Files expected = before;
        for (const std::string &name : c.written) {
            expected[name] = patch_[name];
        }
        // The list is replaced only at the end, so it is still the old one.
        EXPECT_EQ(DeviceFiles(*a_, kBoot2), expected) << c.what;
    }
}

TEST_F(BootImages, VendorImageIsPickedByItsPartitionName)
{
    // The patch's "vender" needs a list line that names "vendor"; it is then
    // copied under its own file name.
    Build(kOldPartition, {"vender"});
    const std::string vendorLine = "11 22 vendor 33 44\n";
    EXPECT_EQ(withPartition([](PATCH_INFO *rows) {
                  EXPECT_EQ(OVRIBootInitPatch(rows, kRows), 0);
                  EXPECT_EQ(OVRIBootInstallPatch(rows, kRows, 0), -1);
                  return 0;
              }),
              0);
    EXPECT_TRUE(HasMessage(*a_, "Fail to get checksum. [/bin/grep -i vendor checksum.ovri >> /tmp/checksum.ovri.tmp]"));

    Build(kOldPartition, {"vender"});
    writeList(lines_ + vendorLine);
    ASSERT_EQ(install(), 0);
    Files after = DeviceFiles(*a_, kBoot2);
    EXPECT_EQ(after["vender"], patch_["vender"]);
    EXPECT_EQ(after["vendor"], kOldPartition.at("vendor"));
    EXPECT_EQ(after["checksum.ovri"], lineOf("zImage") + lineOf("rd.gz") + vendorLine + lineOf("grub_cksum.ovri"));
    EXPECT_EQ(a_->readFile(kBackup + "/vendor"), kOldPartition.at("vendor"));
}

TEST_F(BootImages, SmallUpdateCopiesTheImagesAndKeepsTheList)
{
    // No line for any image: a small update never looks.
    writeList("");
    ASSERT_EQ(install({}, 1), 0);
    Files expected = kOldPartition;
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.ovri"}) {
        expected[name] = patch_[name];
    }
    expected.erase("updater");
    expected.erase("VERSION");
    EXPECT_EQ(DeviceFiles(*a_, kBoot2), expected);
    EXPECT_FALSE(HasMessageStartingWith(*a_, "checksum generated by"));
    EXPECT_FALSE(HasMessageStartingWith(*a_, "checksum file updated by"));
}

TEST_F(BootImages, RestoreGivesBackThePartitionByteForByte)
{
    // An earlier run's backup holds an "hda1.tgz" this partition never had
    // and an outdated "zImage": neither may come back with the restore.
    Build(kOldPartition, {"hda1.tgz"});
    a_->writeFile(kBackup + "/hda1.tgz", "stale hda1");
    a_->writeFile(kBackup + "/zImage", "stale zImage");
    const RunState emmc = {true};
    const Files before = DeviceFiles(*a_, kBoot2);

    ASSERT_EQ(install(emmc), 0);
    const Files installed = DeviceFiles(*a_, kBoot2);
    EXPECT_EQ(installed.at("hda1.tgz"), patch_["hda1.tgz"]);
    EXPECT_EQ(installed.count("updater"), 0u);
    Files backup;
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.ovri", "updater", "VERSION", "checksum.ovri"}) {
        backup[name] = kOldPartition.at(name);
        EXPECT_EQ(a_->readFile(kBackup + "/" + name), backup[name]) << name;
    }
    EXPECT_FALSE(a_->exists(kBackup + "/hda1.tgz"));
    EXPECT_FALSE(a_->exists(kBackup + "/vendor"));

    EXPECT_EQ(withPartition(
                  [](PATCH_INFO *rows) {
                      EXPECT_EQ(OVRIBootInitPatch(rows, kRows), 0);
                      EXPECT_EQ(OVRIBootRestorePatch(rows, kRows), 0);
                      return 0;
                  },
                  emmc),
              0);
    EXPECT_EQ(DeviceFiles(*a_, kBoot2), before);
    EXPECT_TRUE(HasMessage(*a_, "Skip restoring [vendor]"));
    EXPECT_TRUE(HasMessage(*a_, "Removing file [/tmp/bootmnt/hda1.tgz], result[0]"));
    EXPECT_TRUE(HasMessage(*a_, "Copying file [/volume1/ovrib@ckup/zImage] as [/tmp/bootmnt/zImage], result[0]"));
}

TEST_F(BootImages, RestoreTriesEveryRow)
{
    // The partition never had "updater": the install removed nothing, and
    // the restore finds neither a backup nor a file to delete, which leaves
    // the row as it was. The first row's backup cannot be copied back: the
    // rows after it still are, and the new file stays rather than none.
    Files partition = kOldPartition;
    partition.erase("updater");
    Build(partition);
    ASSERT_EQ(install(), 0);
    a_->remove(kBackup + "/zImage");
    a_->makeDir(kBackup + "/zImage");
    EXPECT_EQ(withPartition([](PATCH_INFO *rows) {
                  EXPECT_EQ(OVRIBootInitPatch(rows, kRows), 0);
                  EXPECT_EQ(OVRIBootRestorePatch(rows, kRows), -1);
                  return 0;
              }),
              0);
    EXPECT_TRUE(HasMessage(*a_, "Copying file [/volume1/ovrib@ckup/zImage] as [/tmp/bootmnt/zImage], result[-1]"));
    EXPECT_TRUE(HasMessage(*a_, "Restore [zImage] fail, remove it from ovriboot"));
    EXPECT_TRUE(HasMessage(*a_, "Removing file [/tmp/bootmnt/updater], result[0]"));
    EXPECT_FALSE(HasMessage(*a_, "Restore [updater] fail, remove it from ovriboot"));
    partition["zImage"] = patch_["zImage"];
    EXPECT_EQ(DeviceFiles(*a_, kBoot2), partition);
}

TEST_F(BootImages, InstallSyncsAndFailsWhenTheSyncDoes)
{
    // The sync is the system's own: it also puts the backup on the volume
    // on disk before the partition is trusted with the new images.
    testsupport::InstallRecorder(*a_, "/bin/sync", 3);
    EXPECT_EQ(withPartition([](PATCH_INFO *rows) {
                  EXPECT_EQ(OVRIBootInitPatch(rows, kRows), 0);
                  EXPECT_EQ(OVRIBootBackupPatch(rows, kRows), 0);
                  EXPECT_EQ(OVRIBootInstallPatch(rows, kRows, 0), -1);
                  return 0;
              }),
              0);
    EXPECT_EQ(testsupport::RecordedCalls(*a_, "sync"), std::vector<std::string>{""});
    EXPECT_TRUE(HasMessage(*a_, "Cmd [/bin/sync] fail, ret = 768"));
}

// The partition's files with a checksum list of the named ones, as the
// appliance's tool makes it.
Files WithList(sandbox::Appliance &a, Files files, const std::vector<std::string> &listed)
{
    const std::string dir = "/var/tmp/listed";
    for (const std::string &name : listed) {
        a.writeFile(dir + "/" + name, files.at(name));
    }
    files["checksum.ovri"] = ListLines(a, dir, listed);
    a.remove(dir);
    return files;
}

// A mandatory image gone from the second boot partition: whether its list
// still names it decides whether there is a whole old set to keep.
struct LostImageCase {
    const char *name;
    bool listed;  // the partition's list names the lost image
    int result;
    const char *message;
};

class BackupOfAPartitionWithoutAnImage : public BootImages,
                                         public ::testing::WithParamInterface<LostImageCase> {};

TEST_P(BackupOfAPartitionWithoutAnImage, FailsOnlyWhereThePartitionVerifies)
{
    const LostImageCase &c = GetParam();
    Files partition = kOldPartition;
    std::vector<std::string> listed = {"zImage", "grub_cksum.ovri"};
    if (c.listed) {
        listed.push_back("rd.gz");
    }
    partition = WithList(*a_, partition, listed);
    partition.erase("rd.gz");
    Build(partition);
    EXPECT_EQ(withPartition([&c](PATCH_INFO *rows) {
                  EXPECT_EQ(OVRIBootInitPatch(rows, kRows), 0);
                  EXPECT_EQ(OVRIBootBackupPatch(rows, kRows), c.result);
                  return 0;
              }),
              0);
    EXPECT_TRUE(HasMessage(*a_, c.message)) << c.message;
    EXPECT_EQ(a_->readFile(kBackup + "/zImage"), kOldPartition.at("zImage"));
    EXPECT_FALSE(a_->exists(kBackup + "/rd.gz"));
    // A backup that failed stopped at the lost image; one that went on took
    // every other file.
    EXPECT_EQ(a_->exists(kBackup + "/grub_cksum.ovri"), c.result == 0);
    if (c.result == 0) {
        EXPECT_EQ(a_->readFile(kBackup + "/checksum.ovri"), partition.at("checksum.ovri"));
        // The patch's whole set goes on, and verifies.
        EXPECT_EQ(withPartition([](PATCH_INFO *rows) {
                      EXPECT_EQ(OVRIBootInitPatch(rows, kRows), 0);
                      EXPECT_EQ(OVRIBootInstallPatch(rows, kRows, 0), 0);
                      EXPECT_EQ(OVRIBootVerifyPatch("/tmp/bootmnt"), 0);
                      return 0;
                  }),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BackupOfAPartitionWithoutAnImage,
    ::testing::Values(LostImageCase{"whole_without_it_still_needs_it", false, -1,
                                    "fail to backup images. cp -f /tmp/bootmnt/rd.gz /volume1/ovrib@ckup"},
                      LostImageCase{"its_list_still_naming_it", true, 0,
                                    "/tmp/bootmnt does not verify against its list: no whole set to back up, "
                                    "rd.gz is gone from it"}),
    testcase::ByRowName());

// The backup folder as a rollback that was stopped leaves it: the set's
// images and list, no record.
void KeepBackup(sandbox::Appliance &a, const Files &set)
{
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.ovri", "checksum.ovri"}) {
        a.writeFile(kBackup + "/" + name, set.at(name));
    }
}

// The old set, listed, kept whole in the backup folder, and a partition
// that holds a new kernel beside the old set's other files. The old set.
Files MixBesideKeptBackup(BootImages &t)
{
    const Files old = WithList(*t.a_, kOldPartition, {"zImage", "rd.gz", "grub_cksum.ovri"});
    Files mixed = old;
    mixed["zImage"] = Blob("new zImage", 20000);
    t.Build(mixed);
    KeepBackup(*t.a_, old);
    return old;
}

// An earlier run left the whole old set in the backup folder, without a
// record, and the partition a mix: the folder is the only whole set left.
TEST_F(BootImages, KeptWholeBackupBesideAPartitionThatDoesNotVerifyGoesBackFirst)
{
    const Files old = MixBesideKeptBackup(*this);

    EXPECT_EQ(withPartition([](PATCH_INFO *rows) {
                  EXPECT_EQ(OVRIBootInitPatch(rows, kRows), 0);
                  EXPECT_EQ(OVRIBootBackupPatch(rows, kRows), -1);
                  return 0;
              }),
              0);
    EXPECT_TRUE(HasMessage(*a_, "keep /volume1/ovrib@ckup: /tmp/bootmnt does not verify against its list"));
    EXPECT_EQ(a_->readFile(kBackup + "/zImage"), old.at("zImage"));

    EXPECT_EQ(withPartition([](PATCH_INFO *) { return UPDTBootKeptBackupRestore(); }), 0);
    EXPECT_TRUE(HasMessage(*a_, "/tmp/bootmnt does not verify against its list; restoring the whole set kept in "
                                "/volume1/ovrib@ckup"));
    // The files the folder does not hold stay as they were.
    EXPECT_EQ(DeviceFiles(*a_, kBoot2), old);

    // Now the partition is whole: its backup is made again, the old one
    // replaced.
    EXPECT_EQ(withPartition([](PATCH_INFO *rows) {
                  EXPECT_EQ(OVRIBootInitPatch(rows, kRows), 0);
                  EXPECT_EQ(OVRIBootBackupPatch(rows, kRows), 0);
                  return 0;
              }),
              0);
    EXPECT_EQ(a_->readFile(kBackup + "/updater"), old.at("updater"));
}

// Neither a folder that does not verify nor one beside a whole partition is
// put back.
TEST_F(BootImages, KeptBackupGoesBackOnlyWholeAndBesideAPartitionThatDoesNotVerify)
{
    const Files old = MixBesideKeptBackup(*this);
    const Files mixed = DeviceFiles(*a_, kBoot2);
    // The folder's kernel lost its last byte.
    a_->writeFile(kBackup + "/zImage", old.at("zImage").substr(0, old.at("zImage").size() - 1));
    EXPECT_EQ(withPartition([](PATCH_INFO *) { return UPDTBootKeptBackupRestore(); }), 0);
    EXPECT_EQ(DeviceFiles(*a_, kBoot2), mixed);

    // A whole partition beside a whole folder of another set.
    Build(old);
    KeepBackup(*a_, old);
    a_->writeFile(kBackup + "/rd.gz", Blob("other rd.gz", 2500));
    a_->writeFile("/var/tmp/other/rd.gz", Blob("other rd.gz", 2500));
    a_->writeFile("/var/tmp/other/zImage", old.at("zImage"));
    a_->writeFile("/var/tmp/other/grub_cksum.ovri", old.at("grub_cksum.ovri"));
    a_->writeFile(kBackup + "/checksum.ovri", ListLines(*a_, "/var/tmp/other", {"zImage", "rd.gz", "grub_cksum.ovri"}));
    EXPECT_EQ(withPartition([](PATCH_INFO *) { return UPDTBootKeptBackupRestore(); }), 0);
    EXPECT_EQ(DeviceFiles(*a_, kBoot2), old);
    EXPECT_FALSE(HasMessageStartingWith(*a_, "/tmp/bootmnt does not verify against its list"));
}

TEST_F(BootImages, NoVolumePathReachesAShell)
{
    const std::string volume = "/volume1/x;touch /tmp/pwned;y";
    ASSERT_LT(volume.size(), sizeof(gVolumePath));
    const RunState odd = {false, volume};
    ASSERT_EQ(install(odd), 0);
    EXPECT_EQ(a_->readFile(volume + "/ovrib@ckup/zImage"), kOldPartition.at("zImage"));
    EXPECT_FALSE(a_->exists("/tmp/pwned"));
    EXPECT_EQ(withPartition(
                  [](PATCH_INFO *rows) {
                      EXPECT_EQ(OVRIBootInitPatch(rows, kRows), 0);
                      EXPECT_EQ(OVRIBootRestorePatch(rows, kRows), 0);
                      return 0;
                  },
                  odd),
              0);
    EXPECT_EQ(DeviceFiles(*a_, kBoot2), kOldPartition);
    EXPECT_FALSE(a_->exists("/tmp/pwned"));
}

struct RemoveCase {
    const char *name;
    const char *file;
    bool onBoot2;
    bool boot2IsDevice;
    int result;
    std::string message;
};

using testcase::PrintTo;

class RemoveBootFile : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveBootFile, RemovesFromTheSecondBootPartitionOnly)
{
    const RemoveCase &c = GetParam();
    sandbox::Options o;
    o.volumeBytes = 0;
    o.standIns = false;
    sandbox::Appliance a(o);
    a.addLoopDevice(kBoot1, 4ull << 20, "ext2");
    a.writeFileOnDevice(kBoot1, c.file, "factory copy");
    if (c.boot2IsDevice) {
        a.addLoopDevice(kBoot2, 4ull << 20, "ext2");
        a.writeFileOnDevice(kBoot2, "zImage", "kernel");
        if (c.onBoot2) {
            a.writeFileOnDevice(kBoot2, std::string(c.file) == "i211dir" ? "i211dir/keep" : c.file, "tools");
        }
    }
    EXPECT_EQ(a.call([&] {
                  EXPECT_EQ(UPDTRemoveBootFile(c.file), c.result);
                  // Its mount namespace ends with this process.
                  EXPECT_TRUE(sandbox::bootLockFreeHere());
                  return ::testing::Test::HasFailure() ? 1 : 0;
              }),
              0);
    if (!c.message.empty()) {
        EXPECT_TRUE(HasMessage(a, c.message)) << c.message;
    }
    EXPECT_EQ(a.readFileOnDevice(kBoot1, c.file), "factory copy");
    if (c.boot2IsDevice) {
        Files left = DeviceFiles(a, kBoot2);
        EXPECT_EQ(left.count(c.file), c.result == 0 ? 0u : 1u);
        EXPECT_EQ(left["zImage"], "kernel");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RemoveBootFile,
    ::testing::Values(RemoveCase{"file removed", "i211Tools.tgz", true, true, 0, ""},
                      RemoveCase{"file not there", "i211-tools.txz", false, true, 0, ""},
                      RemoveCase{"folder not removed", "i211dir", true, true, 256,
                                 "Failed to remove file:/tmp/bootmnt/i211dir, Err[1]"},
                      RemoveCase{"no second boot partition", "i211Tools.tgz", false, false, -1,
                                 "Failed to mount boot partition"}),
    testcase::ByRowName());

// A record of an interrupted install is believed only in root's own backup
// folder that nobody else may write: on an eMMC model a group update keeps
// that folder under "/tmp", where anyone could have made it, or a link to
// one, first.
struct RecordFolderCase {
    std::string name;
    std::function<void(sandbox::Appliance &)> plant;
    bool restored;
};

void PlantRecord(sandbox::Appliance &a, const std::string &folder)
{
    a.writeFile(folder + "/.installing", "zImage\n", 0600);
    a.writeFile(folder + "/zImage", "planted zImage");
}

class InstallRecordFolder : public BootImages, public ::testing::WithParamInterface<RecordFolderCase> {};

TEST_P(InstallRecordFolder, IsBelievedOnlyInRootsOwnFolder)
{
    const Files before = DeviceFiles(*a_, kBoot2);
    GetParam().plant(*a_);
    const RunState groupOnEmmc = {true, "/tmp"};
    EXPECT_EQ(withPartition([](PATCH_INFO *) { return UPDTBootInterruptedInstallRestore() == 0 ? 0 : 2; },
                            groupOnEmmc),
              0);
    const Files after = DeviceFiles(*a_, kBoot2);
    const bool believed = HasMessageStartingWith(*a_, "an earlier run was stopped during its install");
    EXPECT_EQ(believed, GetParam().restored);
    if (GetParam().restored) {
        EXPECT_EQ(after.at("zImage"), "planted zImage");
    } else {
        EXPECT_EQ(after, before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallRecordFolder,
    ::testing::Values(RecordFolderCase{"roots own folder",
                                       [](sandbox::Appliance &a) {
                                           a.makeDir("/tmp/ovrib@ckup", 0755);
                                           PlantRecord(a, "/tmp/ovrib@ckup");
                                       },
                                       true},
                      RecordFolderCase{"a users folder",
                                       [](sandbox::Appliance &a) {
                                           a.makeDir("/tmp/ovrib@ckup", 0755, 1000, 1000);
                                           PlantRecord(a, "/tmp/ovrib@ckup");
                                       },
                                       false},
                      RecordFolderCase{"a folder anyone may write",
                                       [](sandbox::Appliance &a) {
                                           a.makeDir("/tmp/ovrib@ckup", 0777);
                                           PlantRecord(a, "/tmp/ovrib@ckup");
                                       },
                                       false},
                      RecordFolderCase{"a link to roots folder",
                                       [](sandbox::Appliance &a) {
                                           a.makeDir("/volume1/elsewhere", 0755);
                                           PlantRecord(a, "/volume1/elsewhere");
                                           a.symlink("/volume1/elsewhere", "/tmp/ovrib@ckup");
                                       },
                                       false}),
    testcase::ByRowName());

// Whatever umask the updater was started with, the backup folder is made
// so that the next run believes its record and puts the old set back.
TEST_F(BootImages, TheBackupFolderIsTrustedWhateverTheUmask)
{
    const Files before = DeviceFiles(*a_, kBoot2);
    ASSERT_EQ(withPartition([](PATCH_INFO *rows) {
                  umask(0);
                  EXPECT_EQ(OVRIBootInitPatch(rows, kRows), 0);
                  EXPECT_EQ(OVRIBootBackupPatch(rows, kRows), 0);
                  EXPECT_EQ(UPDTBootInstallBegin(rows, kRows), 0);
                  EXPECT_EQ(OVRIBootInstallPatch(rows, kRows, 0), 0);
                  return 0;
              }),
              0);
    struct stat st;
    ASSERT_EQ(lstat(a_->hostPath(kBackup).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_NE(DeviceFiles(*a_, kBoot2), before);

    EXPECT_EQ(withPartition([](PATCH_INFO *) { return UPDTBootInterruptedInstallRestore() == 0 ? 0 : 2; }), 0);
    EXPECT_TRUE(HasMessageStartingWith(*a_, "an earlier run was stopped during its install"));
    EXPECT_EQ(DeviceFiles(*a_, kBoot2), before);
}

TEST(RecoverPatch, ProductUpdaterVerifiesTheRecoverPatch)
{
    sandbox::Options o;
    o.volumeBytes = 0;
    sandbox::Appliance a(o);
    const std::string dir = "/mnt/.ovri/patch";
    a.writeFile(dir + "/zImage", Blob("kernel", 12000));
    a.writeFile(dir + "/rd.gz", Blob("ramdisk", 7000));
    a.writeFile(dir + "/checksum.ovri", ListLines(a, dir, {"zImage", "rd.gz"}));

    EXPECT_EQ(a.run({OVRI_UPDATER_BIN, "-a", "/mnt"}).exitCode, 0);
    EXPECT_FALSE(HasMessageStartingWith(a, "fail to verify recover patch"));

    a.writeFile(dir + "/rd.gz", Blob("ramdisk", 6999));
    EXPECT_EQ(a.run({OVRI_UPDATER_BIN, "-a", "/mnt"}).exitCode, 255);
    EXPECT_TRUE(HasMessage(a, "fail to verify recover patch at /mnt/.ovri/patch"));
}

}  // namespace
