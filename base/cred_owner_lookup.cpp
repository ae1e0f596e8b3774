/*
 * Fills an Owner with the file's stat result and its owner's password entry. The strings of that
 * entry point into the Owner's own buffer, so pw is usable only while the Owner lives.
 */
#include "base/internal/cred_util.h"

bool ovri::cred::OwnerLookup(const char *szPath, bool fFollowLink, Owner *pOwner)
{
    if (szPath == nullptr) {
        LOGA_ERR("ERROR: path shall NOT be NULL");
        return false;
    }
    if ((fFollowLink ? stat(szPath, &pOwner->st) : lstat(szPath, &pOwner->st)) != 0) {
        ErrText text;
        LOGA_ERR("ERROR: stat(%s) [%s]", szPath, text.of(errno));
        return false;
    }
    long cb = LookupBufferSize();
    pOwner->buf = LookupBufferAlloc(cb);
    if (!pOwner->buf) {
        return false;
    }
    struct passwd *found = nullptr;
    int rc = getpwuid_r(pOwner->st.st_uid, &pOwner->pw, pOwner->buf.get(), static_cast<size_t>(cb), &found);
    // found stays null both on a lookup error (rc nonzero) and for a uid without an entry (rc 0);
    // the message tells the two apart.
    if (found == nullptr) {
        ErrText text;
        LOGA_ERR("ERROR: getpwuid(%d) [%s]", static_cast<int>(pOwner->st.st_uid),
                 rc == 0 ? "UID not found" : text.of(rc));
        return false;
    }
    return true;
}
