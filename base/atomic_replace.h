// The one way a file is replaced: a temporary file beside it, synced,
// renamed over it, the folder synced, so that a kill or a power cut leaves
// the file either as it was or new as a whole.
//
// The helpers return an error code (0 for success) instead of recording it,
// so that the record names the operation's own source file and line.
#pragma once

#include <sys/stat.h>

#include "base/file_io.h"
#include "base/unique.h"

namespace ovri::file {

// A rename or removal is durable only once the folder that holds the name
// is on disk: true when the folder was synced. Most callers cannot act on a
// failure and ignore it.
bool SyncParentDir(const char *szPath);

// Everything written on the file system that holds the folder (data, sizes
// and names), for what a tool wrote without a sync of its own: true when it
// was synced.
bool SyncFileSystemOf(const char *szDir);

// The temporary file "%s.XXXXXX" beside a file that is being rewritten. It
// is removed when the object goes away, unless the rename has moved it over
// the target: the target is either left as it was or replaced as a whole.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile();

    // 0, or the code of the failure.
    int create(const char *szPath);
    int fd() const { return fd_.get(); }

    // Syncs the written data, gives the file the owner, group and permission
    // bits of the file it replaces, closes it and renames it over szPath.
    // 0, or the code of the failure; the temporary file is then removed.
    int commit(const char *szPath, const struct stat &st);

private:
    UniqueFd fd_;
    char name_[kPathSize] = "";
};

// Whether szEntry is a name TempFile gives a temporary file beside szName:
// the name, a dot and the six letters or digits mkstemp puts in place of
// "XXXXXX".
bool IsTempName(const char *szEntry, const char *szName);

// One rewrite of a file through its temporary file: the file is read from
// in(), the new content written to out(), and commit() puts it in place.
class Rewrite {
public:
    // Opens szPath and makes the temporary file beside it: 0, or the code of
    // the failure; missing() then tells a file that does not exist.
    //
    // The last component is not followed: a rename over a symbolic link would
    // replace the link by a regular file, and following it would let a link
    // planted beside a file that root rewrites (as in "/tmp") redirect the
    // rewrite to any file of the system. A link is refused like any file that
    // cannot be opened. Only a regular file is rewritten as a file: the open
    // does not wait, so a FIFO planted under the name cannot hold the caller,
    // and a FIFO, a device or a directory is refused like a link.
    int begin(const char *szPath);
    bool missing() const { return missing_; }
    int in() const { return in_.get(); }
    int out() const { return tmp_.fd(); }

    // Hands the rest of out to the file and moves it over the target with
    // the target's owner, group and permission bits: 0, or the code of the
    // failure, after which the target is as it was and no temporary is left.
    int commit(Writer &out);

private:
    UniqueFd in_;
    struct stat st_ = {};
    TempFile tmp_;
    const char *path_ = nullptr;
    bool missing_ = false;
};

}  // namespace ovri::file
