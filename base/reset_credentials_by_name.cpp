/*
 * Regains root, then calls CredSwitchByName only if that succeeded; the std::string overload
 * passes its c_str through.
 */
#include "base/internal/cred_util.h"

bool ResetCredentialsByName(const char *szUser, bool fTemporary)
{
    return ovri::cred::RegainRoot("ERROR: You shall not pass by ResetCredentialsByName!") &&
           CredSwitchByName(szUser, fTemporary);
}

bool ResetCredentialsByName(const std::string &strUser, bool fTemporary)
{
    return ResetCredentialsByName(strUser.c_str(), fTemporary);
}
