#include "base/internal/cred_util.h"

// The file's group chooses a temporary switch (group 1) or a permanent one.
bool CredSwitchByExecutable(const char *szPath, bool fFollowLink)
{
    ovri::cred::Owner owner;
    if (!ovri::cred::OwnerLookup(szPath, fFollowLink, &owner)) {
        return false;
    }
    bool fTemporary = CredGidIsOne(owner.st.st_uid, owner.st.st_gid);
    return CredSwitch(fTemporary, owner.pw);
}

bool CredSwitchByExecutable(const std::string &strPath, bool fFollowLink)
{
    return CredSwitchByExecutable(strPath.c_str(), fFollowLink);
}
