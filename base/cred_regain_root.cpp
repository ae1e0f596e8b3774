#include "base/internal/cred_util.h"

bool ovri::cred::RegainRoot(const char *szRefusal)
{
    if (!CredSetEffective(0, 0)) {
        OVRI_CRED_LOG("%s", szRefusal);
        return false;
    }
    return true;
}
