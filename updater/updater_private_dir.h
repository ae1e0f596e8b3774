// Folders of the updater's own in "/tmp" for files it writes and then reads
// or runs: a fixed name there could be planted or swapped by any local user.
#pragma once

// Made with mode 0700 under a name nobody can guess; removed with everything
// in it when the owner goes, on every path.
class UPDTPrivateDir {
public:
    UPDTPrivateDir() = default;
    UPDTPrivateDir(const UPDTPrivateDir &) = delete;
    UPDTPrivateDir &operator=(const UPDTPrivateDir &) = delete;
    ~UPDTPrivateDir();

    // True when the folder was made.
    bool make();
    const char *path() const { return path_; }

private:
    char path_[32] = "/tmp/updater.XXXXXX";
    bool made_ = false;
};
