/*
 * Regains root, then calls CredSwitch only if that succeeded.
 */
#include "base/internal/cred_util.h"

bool ResetCredentials(bool fTemporary, struct passwd pw)
{
    return ovri::cred::RegainRoot("ERROR: You shall not pass by ResetCredentials!") &&
           CredSwitch(fTemporary, pw);
}
