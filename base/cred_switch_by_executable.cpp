#include "base/internal/cred_util.h"

bool CredSwitchByExecutable(const char *szPath, bool fFollowLink)
{
    return ovri::cred::SwitchToOwner(szPath, fFollowLink);
}

bool CredSwitchByExecutable(const std::string &strPath, bool fFollowLink)
{
    return CredSwitchByExecutable(strPath.c_str(), fFollowLink);
}
