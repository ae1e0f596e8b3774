/*
 * Makes root the effective user and group again, logging the caller's refusal text when that
 * fails.
 */
#include "base/internal/cred_util.h"

bool ovri::cred::RegainRoot(const char *szRefusal)
{
    if (!CredSetEffective(0, 0)) {
        LOGA_ERR("%s", szRefusal);
        return false;
    }
    return true;
}
