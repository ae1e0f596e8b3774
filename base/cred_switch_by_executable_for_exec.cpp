#include "base/internal/cred_util.h"

// A temporary switch leaves the real and saved ids at root, and exec keeps
// the real one: the program would be free to take root back. A child that is
// about to run a program as its owner therefore always switches for good.
bool CredSwitchByExecutableForExec(const char *szPath, bool fFollowLink)
{
    return ovri::cred::SwitchToOwner(szPath, fFollowLink, true);
}
