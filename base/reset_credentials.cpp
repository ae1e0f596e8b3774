#include "base/internal/cred_util.h"

bool ResetCredentials(bool fTemporary, struct passwd pw)
{
    return ovri::cred::RegainRootThen("ERROR: You shall not pass by ResetCredentials!",
                                      [&] { return CredSwitch(fTemporary, pw); });
}
