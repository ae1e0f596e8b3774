/*
 * Looks the user up into a buffer that lives until the function returns, then hands the entry to
 * CredSwitch. CredSwitch reads pw_name from that buffer for the group list, so the switch has to
 * happen before the buffer is freed.
 */
#include "base/internal/cred_util.h"

bool CredSwitchByName(const char *szUser, bool fTemporary)
{
    // getpwnam_r has no answer for a null name; say so rather than crash.
    if (szUser == nullptr) {
        LOGA_ERR("ERROR: name shall NOT be NULL");
        return false;
    }
    long cb = ovri::cred::LookupBufferSize();
    ovri::cred::LookupBuffer buf = ovri::cred::LookupBufferAlloc(cb);
    if (!buf) {
        return false;
    }
    struct passwd pw;
    struct passwd *found = nullptr;
    int rc = getpwnam_r(szUser, &pw, buf.get(), static_cast<size_t>(cb), &found);
    // A null result means either a lookup error (rc set) or no such user (rc 0).
    if (found == nullptr) {
        ovri::cred::ErrText text;
        LOGA_ERR("ERROR: getpwnam(%s) [%s]", szUser, rc == 0 ? "Name not found" : text.of(rc));
        return false;
    }
    return CredSwitch(fTemporary, pw);
}

bool CredSwitchByName(const std::string &strUser, bool fTemporary)
{
    return CredSwitchByName(strUser.c_str(), fTemporary);
}
