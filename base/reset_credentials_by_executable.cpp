/*
 * Regains root, then calls CredSwitchByExecutable only if that succeeded; the std::string overload
 * passes its c_str through unchanged.
 */
#include "base/internal/cred_util.h"

bool ResetCredentialsByExecutable(const char *szPath, bool fFollowLink)
{
    return ovri::cred::RegainRoot("ERROR: You shall not pass by ResetCredentialsByExecutable!") &&
           CredSwitchByExecutable(szPath, fFollowLink);
}

bool ResetCredentialsByExecutable(const std::string &strPath, bool fFollowLink)
{
    return ResetCredentialsByExecutable(strPath.c_str(), fFollowLink);
}
