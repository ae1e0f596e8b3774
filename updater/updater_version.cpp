#include "updater/updater_version.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include "base/base.h"
#include "updater/updater_file_copy.h"
#include "updater/updater_run_state.h"

namespace {

constexpr char kPatchVersion[] = "VERSION";
constexpr char kDefaultOsName[] = "QOR";

// Updater exit statuses of a version that cannot be used.
constexpr int kErrSystemVersion = UPDT_EXIT_SYSTEM_VERSION;
constexpr int kErrPatchVersion = UPDT_EXIT_PATCH_VERSION;
constexpr int kErrSystemUnique = UPDT_EXIT_SYSTEM_UNIQUE;
constexpr int kErrPatchUnique = UPDT_EXIT_PATCH_UNIQUE;

// A version file: its path, and whether the path fitted its buffer. A path
// cut to the buffer would name some other file, so a cut path reads nothing.
template <size_t N>
struct VersionFile {
    char szPath[N] = {};
    bool fWhole = false;

    VersionFile(const char *szDir, const char *szName)
    {
        int cch = snprintf(szPath, sizeof(szPath), "%s/%s", szDir, szName);
        fWhole = cch >= 0 && static_cast<size_t>(cch) < sizeof(szPath);
    }

    // The reader's result: above 0 for a value, 0 for none, -1 for an error.
    // Buffers hold the longest value a key may have plus its NUL; a longer
    // value fails the read.
    template <size_t M>
    int read(const char *szKey, char (&szValue)[M]) const
    {
        if (!fWhole) {
            return -1;
        }
        return OLIBCFileGetKeyValue(szPath, szKey, szValue, static_cast<int>(M), 0);
    }
};

// Numbers as strtol reads them: leading blanks and a sign, digits up to the
// first other character, 0 without digits. The 32-bit fields keep the low
// 32 bits of what was read; their buffers let at most 16 characters through.
int32_t ParseInt32(const char *sz) { return static_cast<int32_t>(strtol(sz, nullptr, 10)); }

// Sizes saturate at the 64-bit limits, as strtoll does; a patch may still
// say anything up to them, negative sizes included.
int64_t ParseInt64(const char *sz) { return strtoll(sz, nullptr, 10); }

// Truncating division: a negative minor version lowers the combined one.
int32_t CombinedVersion(int32_t major, int32_t minor) { return major * 100 + minor % 100; }

// A major version of 0 or a build number of 0 is never a usable version.
bool VersionValid(int32_t buildnumber, int32_t version) { return buildnumber != 0 && version > 99; }

template <size_t N, size_t M>
void CopyText(char (&dst)[N], const char (&src)[M])
{
    static_assert(N >= M);
    memcpy(dst, src, M);
}

// The texts of the version keys both records share, as read.
struct VersionTexts {
    char szMajor[5] = {};
    char szMinor[5] = {};
    char szBuildPhase[17] = {};
    char szProduct[33] = {};
    char szBuildNumber[9] = {};
};

// What each record says when one of them is missing, in reading order:
// majorversion, minorversion, buildphase, productversion, buildnumber. The
// system's messages name the file they looked in, the patch's do not.
struct VersionMessages {
    const char *rgszFailure[5];
    bool fWithPath;
};

constexpr VersionMessages kSystemMessages = {
    {"fail to read major version", "fail to read minor version", "fail to read buildphase",
     "fail to read porduct version", "fail to read buildnumber"},
    true};
constexpr VersionMessages kPatchMessages = {
    {"Fail to read new major version", "Fail to read new minor version", "Fail to read new build phase",
     "Fail to read new product version", "Fail to read new build number"},
    false};

// Reads the five version keys in their fixed order; false at the first one
// that is missing, after its message. The product text is only shown, never
// compared: without it the version is still usable, and only a read error
// is worth a line.
template <size_t N>
bool VersionTextsRead(const VersionFile<N> &file, const VersionMessages &msgs, VersionTexts &t)
{
    auto fail = [&](int i) {
        if (msgs.fWithPath) {
            LOGE("%s in %s", msgs.rgszFailure[i], file.szPath);
        } else {
            LOGE("%s", msgs.rgszFailure[i]);
        }
    };
    if (file.read("majorversion", t.szMajor) <= 0) {
        fail(0);
        return false;
    }
    if (file.read("minorversion", t.szMinor) <= 0) {
        fail(1);
        return false;
    }
    if (file.read("buildphase", t.szBuildPhase) <= 0) {
        fail(2);
        return false;
    }
    int rcProduct = file.read("productversion", t.szProduct);
    if (rcProduct < 0) {
        fail(3);
    }
    if (rcProduct <= 0) {
        t.szProduct[0] = '\0';
    }
    if (file.read("buildnumber", t.szBuildNumber) <= 0) {
        fail(4);
        return false;
    }
    return true;
}

}  // namespace

int UPDTSystemVersionGet(const char *szRoot, SYSTEM_VERSION_INFO *pInfo, int *pErr)
{
    if (szRoot == nullptr || pInfo == nullptr || pErr == nullptr) {
        LOGE("bad parameters");
        return -1;
    }

    VersionFile<128> conf(szRoot, ovri::conf::kInfoPath);
    char szUnique[129] = {};
    if (conf.read("unique", szUnique) <= 0) {
        LOGE("fail to read company in %s", conf.szPath);
        *pErr = kErrSystemUnique;
        return -1;
    }
    char szOsName[9] = {};
    if (conf.read("os_name", szOsName) <= 0) {
        snprintf(szOsName, sizeof(szOsName), "%s", kDefaultOsName);
    }

    VersionFile<128> version(szRoot, ovri::conf::kVersionPath);
    VersionTexts t;
    if (!VersionTextsRead(version, kSystemMessages, t)) {
        *pErr = kErrSystemVersion;
        return -1;
    }

    pInfo->majorversion = ParseInt32(t.szMajor);
    pInfo->minorversion = ParseInt32(t.szMinor);
    pInfo->buildnumber = ParseInt32(t.szBuildNumber);
    pInfo->buildphase = ParseInt32(t.szBuildPhase);
    pInfo->version = CombinedVersion(pInfo->majorversion, pInfo->minorversion);
    CopyText(pInfo->unique, szUnique);
    CopyText(pInfo->os_name, szOsName);
    CopyText(pInfo->productversion, t.szProduct);

    if (!VersionValid(pInfo->buildnumber, pInfo->version)) {
        LOGE("bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot, t.szBuildNumber,
                         t.szMajor, t.szMinor);
        *pErr = kErrSystemVersion;
        return -1;
    }
    return 0;
}

int UPDTPatchVersionGet(const char *szPatchDir, PATCH_VERSION_INFO *pInfo, int *pErr)
{
    if (szPatchDir == nullptr || pInfo == nullptr || pErr == nullptr) {
        LOGE("bad parameters");
        return -1;
    }

    VersionFile<512> version(szPatchDir, kPatchVersion);
    // A non-empty regular file its owner may read, in the patch's folder
    // itself: a link in the place of either would have another file's
    // version judged as the patch's.
    struct stat st;
    if (!version.fWhole || UPDTPatchLinkRefused(szPatchDir) || UPDTPatchLinkRefused(version.szPath) ||
        lstat(version.szPath, &st) != 0 || st.st_size == 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IRUSR) == 0) {
        LOGE("the file [%s]", version.szPath);
        *pErr = kErrPatchVersion;
        return -1;
    }

    char szUnique[129] = {};
    if (version.read("unique", szUnique) <= 0) {
        *pErr = kErrPatchUnique;
        return -1;
    }
    VersionTexts t;
    if (!VersionTextsRead(version, kPatchMessages, t)) {
        *pErr = kErrPatchVersion;
        return -1;
    }
    struct SizeKey {
        const char *szKey;
        const char *szFailure;
    };
    static constexpr SizeKey rgSizeKeys[4] = {
        {"extractsize", "Fail to get patch size"},
        {"packageextractsize", "Fail to get package size"},
        {"indexdbextractsize", "Fail to get indexdb size"},
        {"ovrihdpackimgextractsize", "Fail to get ovrihdpack size"},
    };
    char rgszSize[4][128] = {};
    for (size_t i = 0; i < 4; ++i) {
        if (version.read(rgSizeKeys[i].szKey, rgszSize[i]) <= 0) {
            LOGE("%s", rgSizeKeys[i].szFailure);
            *pErr = kErrPatchVersion;
            return -1;
        }
    }

    CopyText(pInfo->unique, szUnique);
    CopyText(pInfo->productversion, t.szProduct);
    pInfo->majorversion = ParseInt32(t.szMajor);
    pInfo->minorversion = ParseInt32(t.szMinor);
    pInfo->buildphase = ParseInt32(t.szBuildPhase);
    pInfo->buildnumber = ParseInt32(t.szBuildNumber);
    pInfo->extractsize = ParseInt64(rgszSize[0]);
    pInfo->packageextractsize = ParseInt64(rgszSize[1]);
    pInfo->indexdbextractsize = ParseInt64(rgszSize[2]);
    pInfo->ovrihdpackimgextractsize = ParseInt64(rgszSize[3]);
    pInfo->version = CombinedVersion(pInfo->majorversion, pInfo->minorversion);

    if (!VersionValid(pInfo->buildnumber, pInfo->version)) {
        LOGE("bad buildnumber or version of patch in [%s]: %s, %s, %s", version.szPath,
                         t.szBuildNumber, t.szMajor, t.szMinor);
        *pErr = kErrPatchVersion;
        return -1;
    }
    return 0;
}
