// The pre-update check (-p): whether the update may go ahead, and why not or
// what the user should know, in "/tmp/customized_reason" for the user
// interface, in the user's language from the strings file beside the updater.
#include <libgen.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>

#include "base/atomic_replace.h"
#include "base/base.h"
#include "base/file_io.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/run_calls.h"
#include "updater/updater_analyze.h"
#include "updater/updater_file_copy.h"
#include "updater/updater_run_state.h"
#include "updater/updater_version.h"

namespace {

constexpr char kVerdictFile[] = "/tmp/customized_reason";
// A reason was written, or the check could not be completed.
constexpr int kInform = UPDT_EXIT_PRE_CHECK_STOP;
// A volume with this much free space or less cannot take the LUNs' update.
constexpr uint64_t kIscsiFreeLimit = 104857600;
// Up to this build the LDAP server cannot be updated on a high-availability
// pair.
constexpr int32_t kLdapBuildLimit = 15016;
constexpr char kLdapService[] = "ldap-server";

// A package by the name of its folder under "/var/packages" and the name
// the user knows it by.
struct Package {
    const char *id;
    const char *name;
};

// Installed packages that the new version stops because they cannot run on it.
constexpr Package kIncompatible[] = {
    {"Vexlorin", "Vexlorin"},
    {"Pellowin Media Indexer", "Pellowin"},
    {"Ostrelle", "Ostrelle"},
};

// Installed packages that the new version never supports.
constexpr Package kNeverSupported[] = {
    {"Trabbelnote", "Trabbelnote"},
    {"Zindorak", "Zindorak"},
    {"MurvelPhotoFrame", "Murvel Photo Frame"},
    {"KestaraMailRelay", "Kestara Mail Relay"},
    {"ObblinDnsCache", "Obblin Dns Cache"},
};

struct FreeList {
    void operator()(OLIBC_STR_LIST *list) const { OLIBCListFree(list); }
};
using UniqueList = std::unique_ptr<OLIBC_STR_LIST, FreeList>;

// The text of a key of the strings file; empty when the key is absent,
// empty or unreadable.
std::string Text(const char *szStrings, const char *szKey)
{
    char value[512] = {};
    if (OLIBCFileGetKeyValue(szStrings, szKey, value, sizeof(value), 0) <= 0) {
        LOGE("Failed to find key " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
        return "";
    }
    return value;
}

// The template's first "%s" replaced by the text, cut to the buffer. The
// template is the translator's text, never a format: any other '%' stays as
// it stands.
void ReplaceOnce(const std::string &tmpl, const char *text, char *out, size_t cbOut)
{
    size_t at = tmpl.find("%s");
    if (at == std::string::npos) {
        snprintf(out, cbOut, "%s", tmpl.c_str());
        return;
    }
    snprintf(out, cbOut, "%.*s%s%s", static_cast<int>(at), tmpl.c_str(), text, tmpl.c_str() + at + 2);
}

// Puts the verdict in place whole, in one rename: "/tmp" is anyone's, so
// nothing that stands under the name is written through or kept, and a
// reader sees either the earlier verdict or this one. A failure is logged
// and changes nothing else.
void VerdictSet(const char *canContinue, const char *szReason)
{
    // One key a line: a line end in the reason (a strings file saved with
    // carriage returns) would add keys, and a reader may end a line at a
    // carriage return as well. Each one becomes a blank, so the user still
    // gets the reason.
    std::string reason(szReason);
    std::replace_if(reason.begin(), reason.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    int code = 0;
    ovri::file::Buf text;
    ovri::file::TempFile tmp;
    if (!text.format("can_continue=%s\nreason=%s\n", canContinue, reason.c_str())) {
        code = OLIBC_ERR_OUT_OF_MEMORY;
    } else if ((code = tmp.create(kVerdictFile)) == 0) {
        struct stat st = {};
        st.st_uid = geteuid();
        st.st_gid = getegid();
        st.st_mode = S_IFREG | 0644;
        code = ovri::file::WriteAll(tmp.fd(), text.data(), text.size()) ? tmp.commit(kVerdictFile, st)
                                                                          : OLIBC_ERR_WRITE;
    }
    if (code != 0) {
        OLIBC_ERR_SET(code);
        LOGE("Failed to set key value %s " OLIBC_ERR_FMT, kVerdictFile, OLIBC_ERR_ARGS);
    }
}

// The read-write volumes, in the mount table's order; null (logged) when
// the list cannot be made.
UniqueList Volumes()
{
    UniqueList list(OLIBCListAlloc(1024));
    if (!list) {
        LOGE("Failed to allocate memory for list. " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
        return nullptr;
    }
    // The enumeration may move the list to a bigger block.
    OLIBC_STR_LIST *raw = list.release();
    const FS_PATH_FILTER filter = {"/volume", FS_PATH_FILTER_RW};
    int rc = OVRIFSPathEnum(&filter, &raw);
    list.reset(raw);
    if (rc < 0) {
        LOGE("Failed to enumerate file system path. " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
        return nullptr;
    }
    return list;
}

// 1 when the LUN list holds at least one LUN, 0 when not, -1 (logged) when
// no list can be made to read it into.
int HoldsLuns(const char *szLunConf)
{
    if (!OLIBCFileExist(szLunConf)) {
        return 0;
    }
    UniqueList sections(OLIBCListAlloc(1024));
    if (!sections) {
        LOGE("Failed to allocate memory for list. " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
        return -1;
    }
    OLIBC_STR_LIST *raw = sections.release();
    int count = OLIBCFileEnumSection(szLunConf, &raw);
    sections.reset(raw);
    return count > 0 ? 1 : 0;
}

// 1 when the volume is full of LUNs, 0 when not, -1 when that cannot be told.
int FullOfLuns(const char *mountPoint)
{
    for (const char *format : {"%s/@iSCSITrg/iscsi_lun.conf", "%s/@iSCSI/LUN/iscsi_lun.conf"}) {
        char path[4096];
        snprintf(path, sizeof(path), format, mountPoint);
        if (int rc = HoldsLuns(path); rc != 0) {
            return rc;
        }
    }
    return 0;
}

// The hard check of the volumes that hold LUNs: true when the check must
// stop there (the verdict is written when a volume is full).
bool IscsiVolumeFull(const char *szStrings)
{
    UniqueList volumes = Volumes();
    if (!volumes) {
        return true;
    }
    for (int i = 0; i < volumes->nItem; ++i) {
        const char *mountPoint = OLIBCListGet(volumes.get(), i);
        if (OVRIFSGetFSAvailSize(mountPoint) > kIscsiFreeLimit) {
            continue;
        }
        int full = FullOfLuns(mountPoint);
        if (full < 0) {
            return true;
        }
        if (full == 1) {
            LOGE("Out of free space for iSCSI LUN updater. root path: %s", mountPoint);
            char reason[512];
            snprintf(reason, sizeof(reason), "%s<br>[%s]", Text(szStrings, "full_volume_desc").c_str(), mountPoint);
            VerdictSet("no", reason);
            return true;
        }
    }
    return false;
}

// Adds the list item of every package of the table that is installed and
// running.
void ListInstalled(std::span<const Package> table, OLIBC_STR_LIST **ppList)
{
    for (const Package &package : table) {
        char enabled[1024];
        snprintf(enabled, sizeof(enabled), "/var/packages/%s/enabled", package.id);
        if (!OLIBCFileExist(enabled)) {
            continue;
        }
        char item[1024];
        snprintf(item, sizeof(item), "<li style=\"list-style-position: inside;\">%s</li>", package.name);
        if (OLIBCListAppend(ppList, item) < 0) {
            LOGE("Failed to append %s to list", item);
        }
    }
}

// The heading with the list's items joined, as far as they fit.
std::string Section(const std::string &heading, OLIBC_STR_LIST *list, const char *failure)
{
    char items[2048];
    if (OLIBCListDump2Str(list, "", items, sizeof(items)) < 0) {
        LOGE("%s", failure);
    }
    return heading + items + "<br>";
}

// The soft verdict's text on packages; false (logged) when the lists cannot
// be made.
bool PackagesText(const char *szStrings, std::string *pText)
{
    UniqueList incompatible(OLIBCListAlloc(512));
    UniqueList never(incompatible ? OLIBCListAlloc(512) : nullptr);
    if (!never) {
        LOGE("Failed to allocate list");
        return false;
    }
    OLIBC_STR_LIST *raw = incompatible.release();
    ListInstalled(kIncompatible, &raw);
    incompatible.reset(raw);
    raw = never.release();
    ListInstalled(kNeverSupported, &raw);
    never.reset(raw);

    pText->clear();
    if (incompatible->nItem == 0 && never->nItem == 0) {
        return true;
    }
    const std::string incompatibleHeading = Text(szStrings, "incompatible_desc");
    const std::string neverHeading = Text(szStrings, "never_support_desc");
    if (incompatible->nItem > 0) {
        *pText += Section(incompatibleHeading, incompatible.get(), "Failed to dump incompatible list to string");
    }
    if (never->nItem > 0) {
        *pText += Section(neverHeading, never.get(), "Failed to dump never_support list to string");
    }
    return true;
}

// The patch beside the updater.
bool PatchRecord(PATCH_VERSION_INFO *pPatch)
{
    std::unique_ptr<char, ovri::FreeDeleter> path(strdup(gUpdaterPath));
    if (!path) {
        LOGE("Failed to strdup, err=%m");
        return false;
    }
    int err = 0;
    if (UPDTPatchVersionGet(dirname(path.get()), pPatch, &err) != 0) {
        LOGE("Failed to get patch info, errorNum = %d", err);
        return false;
    }
    return true;
}

}  // namespace

int UPDTPreUpdateCheck(void)
{
    // The passive node of a pair leaves the verdict to the active one.
    if (OVRIHAIsRunning() == 1 && OVRIHAIsActive() != 1) {
        return 0;
    }

    std::unique_ptr<char, ovri::FreeDeleter> updaterPath(strdup(gUpdaterPath));
    if (!updaterPath) {
        LOGE("Failed to strdup, err=%m");
        return kInform;
    }
    char strings[1024];
    int n = snprintf(strings, sizeof(strings), "%s/texts/%s/strings", dirname(updaterPath.get()), gLanguage);
    // A verdict must be able to take the name, or the user interface would
    // read none, nor the reason to stop.
    if (OLIBCFileNameClear(kVerdictFile) != 0) {
        return kInform;
    }
    static const char *const kVerdictName[] = {strrchr(kVerdictFile, '/') + 1, nullptr};
    UPDTTempLeftoversRemove("/tmp", kVerdictName);
    // A path cut to the buffer would name some other file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(strings) || !OLIBCFileExist(strings)) {
        LOGE("Failed to get strings! %s" OLIBC_ERR_FMT, strings, OLIBC_ERR_ARGS);
        return kInform;
    }

    SYSTEM_VERSION_INFO system = {};
    int err = 0;
    if (UPDTSystemVersionGet("/", &system, &err) != 0) {
        LOGE("Failed to get system info, errorNum = %d", err);
        LOGE("Failed to parse version to update");
        return kInform;
    }

    if (system.buildnumber <= kUpdtFloorBuild) {
        LOGE("orgQORVersion=%d", system.version);
        const std::string tmpl = Text(strings, "not_enough_version");
        char release[128];
        snprintf(release, sizeof(release), "%s %s", system.os_name, UPDTFloorRelease(&system));
        char reason[4096];
        ReplaceOnce(tmpl, release, reason, sizeof(reason));
        VerdictSet("no", reason);
        // Without the text there is nothing to show the user, and the
        // check goes on; a later verdict replaces this one.
        if (reason[0] != '\0') {
            LOGE("Version not enough");
            return kInform;
        }
    }

    if (IscsiVolumeFull(strings)) {
        LOGE("Failed to pass free volume space hard check for iSCSI LUN updater.");
        return kInform;
    }

    if (OVRIHAIsRunning() == 1) {
        SYSTEM_VERSION_INFO current = {};
        if (UPDTSystemVersionGet("/", &current, &err) != 0) {
            LOGE("Failed to get system info, errorNum = %d", err);
            LOGE("Failed to check ldap server enable state.");
            return kInform;
        }
        if (current.buildnumber <= kLdapBuildLimit && OVRIServiceIsEnabled(kLdapService) == 1) {
            char reason[512];
            snprintf(reason, sizeof(reason), "%s<br>", Text(strings, "ldap_with_kwe_desc").c_str());
            VerdictSet("no", reason);
            LOGE("Failed to check ldap server enable state.");
            return kInform;
        }
    }

    std::string packages;
    PATCH_VERSION_INFO patch = {};
    if (!PackagesText(strings, &packages) || !PatchRecord(&patch)) {
        LOGE("soft check failed");
        return kInform;
    }
    // The room test of the analysis, on every system: the packages are
    // staged on a volume whatever the build.
    std::string volume;
    if (CheckPackageSizeFullVolume(&patch) != 0) {
        volume = Text(strings, "full_volume_desc") + "<br>";
    }

    char reason[4096];
    snprintf(reason, sizeof(reason), "%s%s", packages.c_str(), volume.c_str());
    VerdictSet("yes", reason);
    if (reason[0] == '\0') {
        return 0;
    }
    LOGE("Inform user or block update flow");
    return kInform;
}
