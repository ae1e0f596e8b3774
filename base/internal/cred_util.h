// Pieces the credential operations share: the error text, the lookup buffer
// and the lookup of a file's owner.
#pragma once

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "base/cred.h"
#include "base/log.h"
#include "base/unique.h"

namespace ovri::cred {

// The description of an error number, in a zero-filled buffer large enough
// for any description, so that a message never shows a cut-off text.
class ErrText {
public:
    const char *of(int err) { return strerror_r(err, buf_, sizeof(buf_)); }

private:
    char buf_[8192] = {};
};

// One password-database lookup buffer, freed when the operation returns.
using LookupBuffer = std::unique_ptr<char, FreeDeleter>;

inline long LookupBufferSize()
{
    long cb = sysconf(_SC_GETPW_R_SIZE_MAX);
    return cb == -1 ? 16384 : cb;
}

// Allocates the lookup buffer, or logs why not; an empty result means failure.
LookupBuffer LookupBufferAlloc(long cb);

// The owner of a file as the password database has it: the file's status
// and the owner's entry, whose strings lie in buf.
struct Owner {
    struct stat st;
    struct passwd pw;
    LookupBuffer buf;
};

// Looks up the owner of szPath, of a link itself unless fFollowLink. The
// credential switch and the process helpers' run as the owner both take the
// owner from here, so that they refuse the same files with the same
// messages. A failure is logged and gives false.
bool OwnerLookup(const char *szPath, bool fFollowLink, Owner *pOwner);

// Root back as effective ids, which only a process that never switched for
// good can do, or szRefusal logged and false: the start of the Reset family.
bool RegainRoot(const char *szRefusal);

}  // namespace ovri::cred
