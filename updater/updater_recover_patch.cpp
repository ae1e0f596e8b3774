// What a run that did not end may have left of the recover patch on the
// system partition: the new one it was making, or the old one it had put
// aside, under "patch.XXXXXX" beside the recover patch's name; on a file
// system without an exchange rename, even the name itself empty. A run
// that starts puts a whole one back under the name before anything else
// touches the folder, so that the recover-patch check has one to verify
// even when this run fails before its own backup.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include <memory>
#include <string>
#include <vector>

#include "base/atomic_replace.h"
#include "base/base.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/updater_analyze.h"
#include "updater/updater_boot.h"
#include "updater/updater_paths.h"
#include "updater/updater_run_state.h"
#include "updater/updater_stage.h"

namespace {

struct Leftover {
    std::string path;
    struct timespec mtime;
};

// The folders beside the recover patch under a temporary name of its own,
// and whether the name itself holds a folder.
bool LeftoversList(const char *parent, const char *base, std::vector<Leftover> *left, bool *fNamed)
{
    ovri::UniqueFd fd(open(parent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::unique_ptr<DIR, ovri::DirCloser> dir(fd ? fdopendir(fd.get()) : nullptr);
    if (!dir) {
        return false;
    }
    fd.release();
    *fNamed = false;
    while (const struct dirent *entry = readdir(dir.get())) {
        struct stat st;
        const bool fNamedEntry = strcmp(entry->d_name, base) == 0;
        if ((!fNamedEntry && !ovri::file::IsTempName(entry->d_name, base)) ||
            fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
            continue;
        }
        if (fNamedEntry) {
            *fNamed = true;
        } else {
            left->push_back({std::string(parent) + "/" + entry->d_name, st.st_mtim});
        }
    }
    return true;
}

bool Newer(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

namespace ovri::recover {

int FolderRemove(const char *folder)
{
    int rc = OLIBCProcExec(OVRI_TOOL_RM, "-rf", "--", folder, nullptr);
    return rc < 0 ? 255 : rc;
}

void LeftoversTidy(const char *folder)
{
    std::string parent = folder;
    const size_t slash = parent.rfind('/');
    if (slash == std::string::npos) {
        return;
    }
    const std::string base = parent.substr(slash + 1);
    parent.erase(slash);
    std::vector<Leftover> left;
    bool fNamed = false;
    if (!LeftoversList(parent.c_str(), base.c_str(), &left, &fNamed)) {
        return;
    }
    if (!fNamed) {
        // The newest whole one: a run killed between the two renames of a
        // file system without the exchange left the new one, complete and
        // synced, beside the old one it had just put aside.
        const Leftover *best = nullptr;
        for (const Leftover &l : left) {
            if ((!best || Newer(l.mtime, best->mtime)) && OVRIBootVerifyPatch(l.path.c_str()) == 0) {
                best = &l;
            }
        }
        if (best) {
            LOGE("put %s back as %s", best->path.c_str(), folder);
            if (rename(best->path.c_str(), folder) != 0) {
                LOGE("fail to put %s back as %s [%m]", best->path.c_str(), folder);
                // Nothing else of them goes while the name holds none.
                return;
            }
            ovri::file::SyncParentDir(folder);
            left.erase(left.begin() + (best - left.data()));
        }
    }
    for (const Leftover &l : left) {
        LOGE("remove %s left by a run that did not end", l.path.c_str());
        FolderRemove(l.path.c_str());
    }
}

}  // namespace ovri::recover

void UPDTRecoverPatchRepair(void)
{
    char devPath[32] = {};
    OVRIDiskSysDevicePathGet(devPath, sizeof(devPath));
    struct stat st;
    // No system partition, as in an installation onto empty disks: no
    // recover patch either.
    if (devPath[0] == '\0' || stat(devPath, &st) != 0 || !S_ISBLK(st.st_mode)) {
        return;
    }
    if (UPDTMountRootPartition(devPath) != 0) {
        LOGE("fail to mount root partition at %s", UPDT_TMP_ROOT);
        return;
    }
    ovri::ScopeExit unmount([] { UPDTUnmount(UPDT_TMP_ROOT); });
    char folder[1024];
    snprintf(folder, sizeof(folder), "%s%s", UPDT_TMP_ROOT, UPDT_RECOVER_PATCH_DIR);
    ovri::recover::LeftoversTidy(folder);
}
