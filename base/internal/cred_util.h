// Pieces the credential operations share: their log line, the error text,
// the lookup buffer and the switch to a file's owner.
#pragma once

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>

#include "base/cred.h"
#include "base/unique.h"

namespace ovri::cred {

// Every credential message goes to the authorization facility: a refused
// identity change is a security event, not a program fault.
#define OVRI_CRED_LOG(...) syslog(LOG_AUTH | LOG_ERR, __VA_ARGS__)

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
inline LookupBuffer LookupBufferAlloc(long cb)
{
    LookupBuffer buf(static_cast<char *>(malloc(static_cast<size_t>(cb))));
    if (!buf) {
        ErrText text;
        OVRI_CRED_LOG("ERROR: malloc(%ld) [%s]", cb, text.of(errno));
    }
    return buf;
}

// The switch to the owner of szPath. The file's group chooses a temporary
// switch (group 1) or a permanent one.
inline bool SwitchToOwner(const char *szPath, bool fFollowLink)
{
    if (szPath == nullptr) {
        OVRI_CRED_LOG("ERROR: path shall NOT be NULL");
        return false;
    }
    struct stat st;
    if ((fFollowLink ? stat(szPath, &st) : lstat(szPath, &st)) != 0) {
        ErrText text;
        OVRI_CRED_LOG("ERROR: stat(%s) [%s]", szPath, text.of(errno));
        return false;
    }
    long cb = LookupBufferSize();
    LookupBuffer buf = LookupBufferAlloc(cb);
    if (!buf) {
        return false;
    }
    struct passwd pw;
    struct passwd *found = nullptr;
    int rc = getpwuid_r(st.st_uid, &pw, buf.get(), static_cast<size_t>(cb), &found);
    if (found == nullptr) {
        ErrText text;
        OVRI_CRED_LOG("ERROR: getpwuid(%d) [%s]", static_cast<int>(st.st_uid),
                      rc == 0 ? "UID not found" : text.of(rc));
        return false;
    }
    bool fTemporary = CredGidIsOne(st.st_uid, st.st_gid);
    return CredSwitch(fTemporary, pw);
}

// The Reset family: root back as effective ids first, which only a process
// that never switched for good can do, then the switch itself.
template <typename Switch>
bool RegainRootThen(const char *szRefusal, Switch fnSwitch)
{
    if (!CredSetEffective(0, 0)) {
        OVRI_CRED_LOG("%s", szRefusal);
        return false;
    }
    return fnSwitch();
}

}  // namespace ovri::cred
