/*
 * Table-driven tests of two path parsers: OVRIVolumePathParse, which reads a volume's number and
 * kind from the start of a path, and OVRIVolumePathRootGet, which gives the root of the volume or
 * share a path lies in, with its kind. Each row is named by its path and numbered. The out records
 * are filled with sentinel values before each call, so a refused path can be shown to leave them
 * untouched; separate tests cover null arguments and share names too long for the record.
 */
#include <gtest/gtest.h>

#include "tests/support/case_rows.h"

#include <string>

#include "system/system.h"

namespace {

// One parse row: with result 1 the number and kind are checked, with result 0 the record must keep
// its sentinel.
struct ParseCase {
    const char *path;
    int result;
    int volNum;
    int volType;

    // The path doubles as the row's name.
    const char *name() const { return path; }
};

class VolumePathParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(VolumePathParse, GivesNumberAndKind)
{
    const ParseCase &c = GetParam();
    // A sentinel shows that a refused path leaves the record untouched.
    VOLUME_PATH_INFO info = {-7, -7};
    EXPECT_EQ(OVRIVolumePathParse(c.path, &info), c.result) << c.path;
    if (c.result == 1) {
        EXPECT_EQ(info.volNum, c.volNum) << c.path;
        EXPECT_EQ(info.volType, c.volType) << c.path;
    } else {
        EXPECT_EQ(info.volNum, -7) << c.path;
        EXPECT_EQ(info.volType, -7) << c.path;
    }
}

// "/volume" and "/volume/" give number 0; for USB a non-digit after the number ("/volumeUSB3x")
// and even no number at all ("/volumeUSBdisk", 0) are accepted, while the internal and X forms
// refuse letters after the number.
INSTANTIATE_TEST_SUITE_P(
    Paths, VolumePathParse,
    ::testing::Values(ParseCase{"/volume1", 1, 1, VOLUME_TYPE_INTERNAL},
                      ParseCase{"/volume12/share", 1, 12, VOLUME_TYPE_INTERNAL},
                      ParseCase{"/volume", 1, 0, VOLUME_TYPE_INTERNAL},
                      ParseCase{"/volume/", 1, 0, VOLUME_TYPE_INTERNAL},
                      ParseCase{"/volumeX2/a", 1, 2, VOLUME_TYPE_X},
                      ParseCase{"/volumeUSB1/usbshare1", 1, 1, VOLUME_TYPE_USB},
                      ParseCase{"/volumeUSB3x", 1, 3, VOLUME_TYPE_USB},
                      ParseCase{"/volumeUSBdisk", 1, 0, VOLUME_TYPE_USB},
                      ParseCase{"/volumeSATA4/satashare", 1, 4, VOLUME_TYPE_SATA},
                      ParseCase{"/volumeGluster7", 1, 7, VOLUME_TYPE_GLUSTER},
                      // The digit check refuses what follows the number.
                      ParseCase{"/volume1a", 0, 0, 0},
                      ParseCase{"/volumeX2b/c", 0, 0, 0},
                      ParseCase{"/home", 0, 0, 0},
                      ParseCase{"/vol", 0, 0, 0}),
    testcase::ByRowName{.numbered = true});

TEST(VolumePathParseArgs, NullIsABadParameter)
{
    VOLUME_PATH_INFO info = {};
    OLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(OVRIVolumePathParse(nullptr, &info), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    OLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(OVRIVolumePathParse("/volume1", nullptr), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
}

struct RootCase {
    const char *path;
    const char *root;  // nullptr: no root recognised
    int volType;

    const char *name() const { return path; }
};

class VolumePathRootGet : public ::testing::TestWithParam<RootCase> {};

TEST_P(VolumePathRootGet, DerivesTheRoot)
{
    const RootCase &c = GetParam();
    VOLUME_ROOT_INFO root;
    // Fills the record with 'z' and ends szPath at its last byte, so before is a full-length
    // string and any write by a refused call would show.
    memset(&root, 'z', sizeof(root));
    root.szPath[sizeof(root.szPath) - 1] = '\0';
    const std::string before = root.szPath;
    // A null root in the row means the call must return -1 and leave szPath as it was.
    if (c.root == nullptr) {
        EXPECT_EQ(OVRIVolumePathRootGet(c.path, &root), -1) << c.path;
        EXPECT_EQ(before, root.szPath) << c.path;
        return;
    }
    EXPECT_EQ(OVRIVolumePathRootGet(c.path, &root), 0) << c.path;
    EXPECT_STREQ(root.szPath, c.root) << c.path;
    EXPECT_EQ(root.volType, c.volType) << c.path;
}

// A ".snap_<digits>" suffix stays in the root; USB and SATA roots include their share folder and
// need one: "usbshare" followed by anything, while for SATA "satashare" alone or with "<n>-<n>",
// so "/volumeSATA1/satashare1" and "/volumeUSB1" alone give no root.
INSTANTIATE_TEST_SUITE_P(
    Paths, VolumePathRootGet,
    ::testing::Values(RootCase{"/volume2.snap_5/x", "/volume2.snap_5", VOLUME_TYPE_INTERNAL},
                      RootCase{"/volume1/share/dir", "/volume1", VOLUME_TYPE_INTERNAL},
                      RootCase{"/volume1", "/volume1", VOLUME_TYPE_INTERNAL},
                      // The snapshot number is missing: the plain volume row wins.
                      RootCase{"/volume1.snap_x", "/volume1", VOLUME_TYPE_INTERNAL},
                      RootCase{"/volumeGluster3/a", "/volumeGluster3", VOLUME_TYPE_GLUSTER},
                      RootCase{"/volumeX4/a", "/volumeX4", VOLUME_TYPE_X},
                      RootCase{"/volumeUSB1/usbshare1-2/dir", "/volumeUSB1/usbshare1-2", VOLUME_TYPE_USB},
                      RootCase{"/volumeUSB1/usbshareA/dir", "/volumeUSB1/usbshareA", VOLUME_TYPE_USB},
                      RootCase{"/volumeUSB1/other/dir", nullptr, 0},
                      RootCase{"/volumeUSB1", nullptr, 0},
                      RootCase{"/volumeSATA2/satashare3-4/d", "/volumeSATA2/satashare3-4", VOLUME_TYPE_SATA},
                      RootCase{"/volumeSATA1/satashare/dir", "/volumeSATA1/satashare", VOLUME_TYPE_SATA},
                      RootCase{"/volumeSATA1/satashare1/dir", nullptr, 0},
                      RootCase{"/volumeSATA/satashare5-6/x", "/volumeSATA/satashare5-6", VOLUME_TYPE_SATA},
                      RootCase{"/volumeSATA/satashare", "/volumeSATA/satashare", VOLUME_TYPE_SATA},
                      RootCase{"/home/volume1", nullptr, 0}),
    testcase::ByRowName{.numbered = true});

TEST(VolumePathRootGetBounds, LongShareNamesAreBoundedAndCut)
{
    VOLUME_ROOT_INFO root = {};
    // A share name that the scan area cannot hold whole gives no root.
    const std::string huge = "/volumeUSB1/usbshare" + std::string(5000, 'q') + "/x";
    EXPECT_EQ(OVRIVolumePathRootGet(huge.c_str(), &root), -1);

    // One that fits the area but not the record is cut to 127 bytes.
    const std::string longName = "usbshare" + std::string(200, 'q');
    const std::string path = "/volumeUSB1/" + longName + "/x";
    ASSERT_EQ(OVRIVolumePathRootGet(path.c_str(), &root), 0);
    // The full root here is 12 + 208 = 220 bytes long; only its first 127 are kept.
    EXPECT_EQ(std::string(root.szPath), ("/volumeUSB1/" + longName).substr(0, 127));
    EXPECT_EQ(root.volType, VOLUME_TYPE_USB);
}

TEST(VolumePathRootGetArgs, NullIsABadParameter)
{
    VOLUME_ROOT_INFO root = {};
    OLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(OVRIVolumePathRootGet(nullptr, &root), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    OLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(OVRIVolumePathRootGet("/volume1/a", nullptr), -1);
    EXPECT_EQ(OLIBCErrorGetCode(), OLIBC_ERR_BAD_PARAMETER);
    // An unrecognised path records nothing.
    OLIBCErrorSet(0, nullptr, 0);
    EXPECT_EQ(OVRIVolumePathRootGet("/home", &root), -1);
    // Unlike the null arguments, this refusal leaves the error code at the 0 set just before.
    EXPECT_EQ(OLIBCErrorGetCode(), 0);
}

}  // namespace
