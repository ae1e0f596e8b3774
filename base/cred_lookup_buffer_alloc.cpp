/*
 * Allocates the scratch buffer that getpwnam_r and getpwuid_r fill; a failed malloc is logged with
 * errno and gives an empty buffer.
 */
#include "base/internal/cred_util.h"

ovri::cred::LookupBuffer ovri::cred::LookupBufferAlloc(long cb)
{
    LookupBuffer buf(static_cast<char *>(malloc(static_cast<size_t>(cb))));
    if (!buf) {
        ErrText text;
        LOGA_ERR("ERROR: malloc(%ld) [%s]", cb, text.of(errno));
    }
    return buf;
}
