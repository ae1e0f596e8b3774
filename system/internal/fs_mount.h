// Shared by the readers of the mount table: opening it, walking its entries
// and the two decisions taken from an entry (type code and access).
#pragma once

#include <mntent.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace ovri {

// getmntent_r needs room for the longest entry; the table's octal escapes
// are decoded into it.
constexpr int kMountLineSize = 4096;

class MountTable {
public:
    // "e": the table must not leak into the programs that the updater starts.
    MountTable() : fp_(setmntent("/proc/mounts", "re")) {}
    ~MountTable()
    {
        if (fp_) {
            endmntent(fp_);
        }
    }
    MountTable(const MountTable &) = delete;
    MountTable &operator=(const MountTable &) = delete;

    explicit operator bool() const { return fp_ != nullptr; }

    // The next entry in table order; aufs entries are never reported, since
    // the stacked views that aufs builds are not file systems of their own.
    struct mntent *next()
    {
        struct mntent *ent;
        while ((ent = getmntent_r(fp_, &ent_, buf_, sizeof(buf_))) != nullptr) {
            if (strcmp(ent->mnt_type, "aufs") != 0) {
                return ent;
            }
        }
        return nullptr;
    }

private:
    FILE *fp_;
    struct mntent ent_ {};
    char buf_[kMountLineSize];
};

// The FS_TYPE code of a mount: the type name decides first, then the statfs
// magic. -1 when neither is known.
int FSTypeGet(const char *szTypeName, uint64_t magic);

// FS_ACCESS_RO when the options begin with "ro" or contain "corrupt", else
// FS_ACCESS_RW.
int FSAccessGet(const char *szOptions);

}  // namespace ovri
