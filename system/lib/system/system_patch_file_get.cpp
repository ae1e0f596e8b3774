#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include "base/log.h"
#include "base/unique.h"
#include "system/patch.h"

namespace {

// The patch files that the upgrade run handles itself; every other regular
// file of the patch belongs to the System-Migration copy.
constexpr char kStandardFiles[][OVRI_PATCH_FILE_ROW] = {
    "hda1.tgz", "indexdb.txz", "ovrihdpack_img.txz", "checksum.ovri", "Velmorin.sig", "RedBoot.msys",
};

bool IsStandard(const char *name)
{
    for (const auto &standard : kStandardFiles) {
        if (strcmp(name, standard) == 0) {
            return true;
        }
    }
    return false;
}

// Some file systems leave the entry's type unknown; lstat decides there, so
// that a link is never taken for the file it points to.
bool IsRegular(DIR *dir, const struct dirent *ent)
{
    if (ent->d_type != DT_UNKNOWN) {
        return ent->d_type == DT_REG;
    }
    struct stat st;
    return fstatat(dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int OVRISystemPatchFileGet(const char *directory, char rgszPathInfo[][OVRI_PATCH_FILE_ROW], int cbPathInfo,
                           int *count)
{
    if (directory == nullptr || rgszPathInfo == nullptr || count == nullptr || cbPathInfo <= 0) {
        LOGE("parameter cannot be NULL");
        return -1;
    }
    std::unique_ptr<DIR, ovri::DirCloser> dir(opendir(directory));
    if (!dir) {
        LOGE("failed to open %s directory", directory);
        return -5;
    }

    *count = 0;
    while (const struct dirent *ent = readdir(dir.get())) {
        if (!IsRegular(dir.get(), ent) || IsStandard(ent->d_name)) {
            continue;
        }
        // A name that a row cannot hold whole is left out: cut, it would name
        // a file that does not exist.
        if (strlen(ent->d_name) >= OVRI_PATCH_FILE_ROW) {
            LOGE("file name too long, skipped: %s", ent->d_name);
            continue;
        }
        // Checked against the next row's end, so that a size that is not a
        // multiple of a row can never be overrun.
        if (static_cast<long>(*count + 1) * OVRI_PATCH_FILE_ROW > cbPathInfo) {
            LOGE("not enough space for rgszPathInfo[][]");
            return -7;
        }
        strcpy(rgszPathInfo[*count], ent->d_name);
        ++*count;
    }
    return 0;
}
