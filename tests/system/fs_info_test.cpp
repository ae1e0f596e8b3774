// Mounted file systems, mount-point listings and free space, read from real
// mounts of the throwaway appliance: tmpfs, ext2 and ext4 loop images,
// read-only and stacked mounts.
#include <dirent.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/system.h"
#include "tests/sandbox/appliance.h"
#include "tests/support/log_match.h"

namespace {

// One mebibyte is 1048576 bytes, the unit for every size below.
constexpr uint64_t kMiB = 1ull << 20;

// A deleter lets unique_ptr free lists with OLIBCListFree, including when a test returns early.
struct ListFree {
    void operator()(OLIBC_STR_LIST *p) const { OLIBCListFree(p); }
};
using ListPtr = std::unique_ptr<OLIBC_STR_LIST, ListFree>;

// The pointer's address goes to each append, so the list is wrapped only after every append has
// been done.
ListPtr MakeList(const std::vector<std::string> &items)
{
    OLIBC_STR_LIST *raw = OLIBCListAlloc(512);
    for (const auto &s : items) {
        EXPECT_GE(OLIBCListAppend(&raw, s.c_str()), 0);
    }
    return ListPtr(raw);
}

// Copies the nItem strings, so whole lists can be compared with EXPECT_EQ.
std::vector<std::string> Items(const OLIBC_STR_LIST *list)
{
    return std::vector<std::string>(list->rgszItem, list->rgszItem + list->nItem);
}

// An appliance with the volume kinds the updater meets.
class MountedAppliance : public ::testing::Test {
protected:
    // Four volumes are set up: a 64 MiB tmpfs at /volume1, a 32 MiB ext4 image at /volume2, an 8
    // MiB ext2 image mounted read-only at /volumeUSB1, and a 2 MiB tmpfs at /volumeX3.
    void SetUp() override
    {
        sandbox::Options o;
        o.volumeBytes = 64 * kMiB;  // "/volume1", tmpfs, read-write
        a_ = std::make_unique<sandbox::Appliance>(o);
        a_->addLoopDevice("/dev/sda5", 32 * kMiB, "ext4");
        a_->mountDevice("/dev/sda5", "/volume2", "ext4");
        a_->addLoopDevice("/dev/sdq1", 8 * kMiB, "ext2");
        a_->mountDevice("/dev/sdq1", "/volumeUSB1", "ext2", true);
        a_->mountTmpfs("/volumeX3", 2 * kMiB);
    }
    std::unique_ptr<sandbox::Appliance> a_;
};

// The size check comes first so that s.size() - tail.size() cannot wrap around.
bool EndsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The count includes ".", ".." and the directory's own descriptor. That offset is the same on each
// call, so before/after comparisons stay valid.
int OpenFdCount()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

// Writing 1 MiB into the 2 MiB /volumeX3 leaves exactly 1 MiB free, which the table below expects.
TEST_F(MountedAppliance, RecordsOfRequestedMountPointsInAnyOrder)
{
    a_->writeFile("/volumeX3/half", std::string(kMiB, 'h'));
    EXPECT_EQ(a_->call([&] {
        // The reverse of the table's order, with a directory that is not
        // mounted and the overlay root, whose type is in no table.
        ListPtr list = MakeList({"/notmounted", "/volumeX3", "/volumeUSB1", "/volume2", "/volume1", "/"});
        const int fds = OpenFdCount();
        FS_INFO **rgp = nullptr;
        // The result counts records found, and the slots line up with the input list. Here 4 of 6
        // are found, with slot 0 (/notmounted) and slot 5 ("/") left null.
        EXPECT_EQ(FSInfoGetAll(list.get(), &rgp), 4);
        EXPECT_EQ(OpenFdCount(), fds);
        if (rgp == nullptr) {
            return 1;
        }
        EXPECT_EQ(rgp[0], nullptr);
        EXPECT_EQ(rgp[5], nullptr);
        std::map<std::string, FS_INFO *> by;
        for (int i = 1; i <= 4; ++i) {
            if (rgp[i] == nullptr) {
                ADD_FAILURE() << "no record for " << list->rgszItem[i];
                continue;
            }
            EXPECT_STREQ(rgp[i]->szMountPoint, list->rgszItem[i]);
            by[rgp[i]->szMountPoint] = rgp[i];
        }
        // The ext images lose room to their own metadata, so their totals are checked within a
        // range. The tmpfs rows are exact. In these rows, both tmpfs and ext2 report FS_TYPE_EXT3.
        struct Want {
            const char *mount;
            const char *deviceTail;
            int type;
            int access;
            uint64_t minTotal, maxTotal;
            uint64_t avail;  // 0: only below the total
        } wants[] = {
            {"/volume1", "tmpfs", FS_TYPE_EXT3, FS_ACCESS_RW, 64 * kMiB, 64 * kMiB, 64 * kMiB},
            // ext4 carries the ext2 magic: only its name tells it apart.
            {"/volume2", "/dev/sda5", FS_TYPE_EXT4, FS_ACCESS_RW, 16 * kMiB, 32 * kMiB, 0},
            {"/volumeUSB1", "/dev/sdq1", FS_TYPE_EXT3, FS_ACCESS_RO, 4 * kMiB, 8 * kMiB, 0},
            {"/volumeX3", "tmpfs", FS_TYPE_EXT3, FS_ACCESS_RW, 2 * kMiB, 2 * kMiB, 1 * kMiB},
        };
        for (const auto &w : wants) {
            const FS_INFO *r = by[w.mount];
            if (r == nullptr) {
                continue;
            }
            EXPECT_TRUE(EndsWith(r->szDevice, w.deviceTail)) << w.mount << ": " << r->szDevice;
            EXPECT_EQ(r->fsType, w.type) << w.mount;
            EXPECT_EQ(r->access, w.access) << w.mount;
            EXPECT_GE(r->totalBytes, w.minTotal) << w.mount;
            EXPECT_LE(r->totalBytes, w.maxTotal) << w.mount;
            if (w.avail != 0) {
                EXPECT_EQ(r->availBytes, w.avail) << w.mount;
            } else {
                EXPECT_LT(r->availBytes, r->totalBytes) << w.mount;
            }
            EXPECT_GT(r->totalInodes, 0u) << w.mount;
            EXPECT_LE(r->freeInodes, r->totalInodes) << w.mount;
        }
        // All six slots are freed, the null ones too, and the array itself goes to free().
        for (int i = 0; i < 6; ++i) {
            OVRIFSInfoFree(rgp[i]);
        }
        free(rgp);
        return 0;
    }),
              0);
}

// Two tmpfs mounts of 1m and then 3m are stacked on /stack. A single record with 3 MiB shows that
// the top mount wins.
TEST_F(MountedAppliance, StackedMountsGiveTheUpperOneOnce)
{
    EXPECT_EQ(a_->call([&] {
        mkdir("/stack", 0755);
        EXPECT_EQ(mount("tmpfs", "/stack", "tmpfs", 0, "size=1m"), 0);
        EXPECT_EQ(mount("tmpfs", "/stack", "tmpfs", 0, "size=3m"), 0);
        ListPtr list = MakeList({"/stack", "/volume1"});
        FS_INFO **rgp = nullptr;
        EXPECT_EQ(FSInfoGetAll(list.get(), &rgp), 2);
        if (rgp && rgp[0]) {
            EXPECT_EQ(rgp[0]->totalBytes, 3 * kMiB);
        }
        for (int i = 0; rgp && i < 2; ++i) {
            OVRIFSInfoFree(rgp[i]);
        }
        free(rgp);

        // An upper mount of a type in no table leaves the slot empty,
        // although the lower listing had a record.
        EXPECT_EQ(mount("ramfs", "/stack", "ramfs", 0, nullptr), 0);
        rgp = nullptr;
        EXPECT_EQ(FSInfoGetAll(list.get(), &rgp), 1);
        if (rgp) {
            EXPECT_EQ(rgp[0], nullptr);
            EXPECT_NE(rgp[1], nullptr);
            OVRIFSInfoFree(rgp[0]);
            OVRIFSInfoFree(rgp[1]);
        }
        free(rgp);
        return 0;
    }),
              0);
}

TEST_F(MountedAppliance, UnusualMountPointsAndEmptyLists)
{
    EXPECT_EQ(a_->call([&] {
        // The table writes blanks as octal escapes; the caller's name has them.
        const char *odd = "/sp ace\tdir";
        mkdir(odd, 0755);
        EXPECT_EQ(mount("tmpfs", odd, "tmpfs", 0, "size=1m"), 0);
        FS_INFO *info = nullptr;
        EXPECT_EQ(OVRIFSInfoGet(odd, &info), 1);
        if (info) {
            EXPECT_STREQ(info->szMountPoint, odd);
            EXPECT_EQ(info->totalBytes, kMiB);
        }
        OVRIFSInfoFree(info);

        // A name longer than the record holds: the record keeps 255 bytes,
        // the sizes are still those of the mount itself.
        const std::string deep = "/" + std::string(200, 'd') + "/" + std::string(100, 'e');
        // mkdir makes no parents, so the 200-character directory is created first.
        mkdir(deep.substr(0, 201).c_str(), 0755);
        mkdir(deep.c_str(), 0755);
        EXPECT_EQ(mount("tmpfs", deep.c_str(), "tmpfs", 0, "size=2m"), 0);
        info = nullptr;
        EXPECT_EQ(OVRIFSInfoGet(deep.c_str(), &info), 1);
        if (info) {
            EXPECT_EQ(std::string(info->szMountPoint), deep.substr(0, 255));
            EXPECT_EQ(info->totalBytes, 2 * kMiB);
        }
        OVRIFSInfoFree(info);

        // An empty list returns 0 but still hands back an array, which must be released with
        // free().
        ListPtr empty = MakeList({});
        FS_INFO **rgp = nullptr;
        EXPECT_EQ(FSInfoGetAll(empty.get(), &rgp), 0);
        EXPECT_NE(rgp, nullptr);
        free(rgp);
        return 0;
    }),
              0);
}

TEST_F(MountedAppliance, OneMountPoint)
{
    EXPECT_EQ(a_->call([&] {
        FS_INFO *info = nullptr;
        EXPECT_EQ(OVRIFSInfoGet("/volume2", &info), 1);
        if (info == nullptr) {
            ADD_FAILURE() << "no record for /volume2";
            return 1;
        }
        EXPECT_TRUE(EndsWith(info->szDevice, "/dev/sda5")) << info->szDevice;
        EXPECT_EQ(info->fsType, FS_TYPE_EXT4);
        OVRIFSInfoFree(info);

        // A non-null sentinel shows that "not mounted" stores null, while the bad-argument call
        // below leaves the caller's pointer as it was.
        info = reinterpret_cast<FS_INFO *>(0x1);
        // A trailing slash is not matched, because names are compared byte for byte.
        EXPECT_EQ(OVRIFSInfoGet("/volume2/", &info), 0);  // compared byte for byte
        EXPECT_EQ(info, nullptr);
        info = reinterpret_cast<FS_INFO *>(0x1);
        EXPECT_EQ(OVRIFSInfoGet("/notmounted", &info), 0);
        EXPECT_EQ(info, nullptr);

        info = reinterpret_cast<FS_INFO *>(0x1);
        EXPECT_EQ(OVRIFSInfoGet(nullptr, &info), -1);
        EXPECT_EQ(info, reinterpret_cast<FS_INFO *>(0x1));
        EXPECT_EQ(OVRIFSInfoGet("/volume1", nullptr), -1);
        // Passing null to the free function must be accepted without harm.
        OVRIFSInfoFree(nullptr);
        return 0;
    }),
              0);
    EXPECT_TRUE(logmatch::LoggedLine(*a_, "fs_info_get:# bad parameter", LOG_ERR));
}

// This test runs outside any appliance. A null list still clears the output pointer, while a null
// output pointer returns -1.
TEST(FSInfoGetAllArgs, NullInputGivesNoArray)
{
    OLIBC_STR_LIST *list = OLIBCListAlloc(512);
    FS_INFO **rgp = reinterpret_cast<FS_INFO **>(0x1);
    EXPECT_EQ(FSInfoGetAll(nullptr, &rgp), -1);
    EXPECT_EQ(rgp, nullptr);
    EXPECT_EQ(FSInfoGetAll(list, nullptr), -1);
    OLIBCListFree(list);
}

// One filter case, where the prefix and access mask go straight into FS_PATH_FILTER.
struct EnumCase {
    const char *what;
    bool nullFilter;
    const char *prefix;
    int mask;
    std::vector<std::string> expected;  // in table order
};

// Every list starts with "kept", which checks that OVRIFSPathEnum appends after existing items and
// keeps them. A mask of 0 matches any access, and a bit outside both flags matches nothing.
TEST_F(MountedAppliance, PathEnumFilters)
{
    const std::vector<std::string> volumes = {"/volume1", "/volume2", "/volumeUSB1", "/volumeX3"};
    const EnumCase cases[] = {
        {"read-write volumes, as the updater asks", false, "/volume", FS_PATH_FILTER_RW,
         {"/volume1", "/volume2", "/volumeX3"}},
        {"read-only volumes", false, "/volume", FS_PATH_FILTER_RO, {"/volumeUSB1"}},
        {"both", false, "/volume", FS_PATH_FILTER_RW | FS_PATH_FILTER_RO, volumes},
        {"any access", false, "/volume", 0, volumes},
        {"a longer prefix", false, "/volumeUSB", 0, {"/volumeUSB1"}},
        {"a bit outside both", false, "/volume", 4, {}},
    };
    EXPECT_EQ(a_->call([&] {
        for (const auto &c : cases) {
            FS_PATH_FILTER filter = {c.prefix, c.mask};
            ListPtr list = MakeList({"kept"});
            // The raw pointer is handed over for the call and wrapped again afterwards, because
            // the function takes its address.
            OLIBC_STR_LIST *raw = list.release();
            EXPECT_EQ(OVRIFSPathEnum(&filter, &raw), 0) << c.what;
            list.reset(raw);
            std::vector<std::string> want = {"kept"};
            want.insert(want.end(), c.expected.begin(), c.expected.end());
            EXPECT_EQ(Items(list.get()), want) << c.what;
        }

        // No filter, or no prefix: every entry, in table order, the stacked
        // directory twice.
        mkdir("/stack", 0755);
        EXPECT_EQ(mount("tmpfs", "/stack", "tmpfs", 0, "size=1m"), 0);
        EXPECT_EQ(mount("tmpfs", "/stack", "tmpfs", MS_RDONLY, "size=1m"), 0);
        ListPtr all = MakeList({});
        OLIBC_STR_LIST *raw = all.release();
        EXPECT_EQ(OVRIFSPathEnum(nullptr, &raw), 0);
        all.reset(raw);
        std::vector<std::string> got = Items(all.get());
        EXPECT_EQ(got.front(), "/");
        EXPECT_EQ(std::count(got.begin(), got.end(), "/stack"), 2);
        EXPECT_EQ(std::count(got.begin(), got.end(), "/volume2"), 1);

        // A null prefix with the read-only mask keeps only read-only mounts. /stack appears once,
        // for its read-only upper entry.
        FS_PATH_FILTER anyPrefix = {nullptr, FS_PATH_FILTER_RO};
        ListPtr ro = MakeList({});
        raw = ro.release();
        EXPECT_EQ(OVRIFSPathEnum(&anyPrefix, &raw), 0);
        ro.reset(raw);
        // The sandbox binds this project's trees in read-only when it must;
        // they are the harness's, not the appliance's.
        std::vector<std::string> roPoints;
        for (const std::string &p : Items(ro.get())) {
            if (p.rfind(OVRI_SOURCE_DIR, 0) != 0 && p.rfind(OVRI_BINARY_DIR, 0) != 0) {
                roPoints.push_back(p);
            }
        }
        EXPECT_EQ(roPoints, (std::vector<std::string>{"/volumeUSB1", "/stack"}));

        // A null list or a null list address both return -1.
        OLIBC_STR_LIST *none = nullptr;
        EXPECT_EQ(OVRIFSPathEnum(nullptr, &none), -1);
        EXPECT_EQ(OVRIFSPathEnum(nullptr, nullptr), -1);
        return 0;
    }),
              0);
}

TEST_F(MountedAppliance, FreeBytesOfThePathsFileSystem)
{
    // Half a MiB in a 2 MiB tmpfs leaves 3/2 MiB free. A path to a file inside the mount reports
    // its file system's figure, and a path that does not exist, or a null path, gives 0.
    a_->writeFile("/volumeX3/dir/quarter", std::string(kMiB / 2, 'q'));
    EXPECT_EQ(a_->call([&] {
        EXPECT_EQ(OVRIFSGetFSAvailSize("/volumeX3"), 3 * kMiB / 2);
        EXPECT_EQ(OVRIFSGetFSAvailSize("/volumeX3/dir/quarter"), 3 * kMiB / 2);
        EXPECT_EQ(OVRIFSGetFSAvailSize("/volume1"), 64 * kMiB);
        EXPECT_EQ(OVRIFSGetFSAvailSize("/volume9/none"), 0u);
        EXPECT_EQ(OVRIFSGetFSAvailSize(nullptr), 0u);
        return 0;
    }),
              0);
    EXPECT_TRUE(logmatch::LoggedLine(*a_, "fs_get_fs_avail_size(#)bad parameter", LOG_ERR));
}

// The expected log line is head, then '#' in place of the line number, then tail, at the given
// severity.
struct MessageCase {
    const char *what;
    std::function<void()> act;
    const char *head;  // source file and ':' before the line number
    const char *tail;  // the text after the line number
    int severity;
};

TEST(FSMessages, LoggedWithSourceFileAndLine)
{
    const MessageCase cases[] = {
        {"unsupported volume path", [] { VOLUME_PATH_INFO i = {}; OVRIVolumePathParse("/home", &i); },
         "volume_path_parse:", " NOT supported volume path: /home", LOG_DEBUG},
        {"bad volume number", [] { VOLUME_PATH_INFO i = {}; OVRIVolumePathParse("/volume1a", &i); },
         "volume_path_parse:", " NOT supported volume path: /volume1a", LOG_DEBUG},
        {"listing without a list", [] { OVRIFSPathEnum(nullptr, nullptr); }, "fs_path_enum:", " bad parameter",
         LOG_DEBUG},
        {"records without a list", [] { FS_INFO **rgp; FSInfoGetAll(nullptr, &rgp); }, "fs_info_get_all:",
         " null input found in FSInfoGetAll()", LOG_ERR},
        {"record without a list", [] { FS_INFO *p; OVRIFSInfoGet(nullptr, &p); }, "fs_info_get:", " bad parameter",
         LOG_ERR},
        {"directory without a path", [] { OVRIFSMkdirP(nullptr, nullptr, 0, -1, -1, -1); }, "fs_mkdir_p:",
         " Invaild Argument (((void *)0) != szPath)=[0]", LOG_ERR},
        {"directory with an empty path", [] { OVRIFSMkdirP("", nullptr, 0, -1, -1, -1); }, "fs_mkdir_p:",
         " Invaild Argument (0 != *szPath)=[0]", LOG_ERR},
    };
    sandbox::Appliance a;
    // All cases share one appliance, and each log line is checked right after its own call.
    for (const auto &c : cases) {
        EXPECT_EQ(a.call([&] {
            c.act();
            return 0;
        }),
                  0);
        EXPECT_TRUE(logmatch::LoggedLine(a, std::string(c.head) + "#" + c.tail, c.severity)) << c.what;
    }
}

}  // namespace
