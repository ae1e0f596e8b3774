/*
 * Keeps the last line of checksum tool output for each thread and checks a list line's checksum
 * and size words against that line's first two blank-separated words. PatchCksumOutputSet must run
 * in the same thread before OvricksumToolOutputMatch; until it has run there, the match gives
 * OLIBC_ERR_OPEN.
 */
#include <string.h>

#include "system/internal/patch_cksum.h"
#include "system/patch.h"

namespace {

struct ToolOutput {
    bool fSet = false;
    char szLine[ovri::kCksumLineSize] = {};
};
thread_local ToolOutput tOutput;

}  // namespace

namespace ovri {

void PatchCksumOutputSet(const char *szLine)
{
    // At most size - 1 bytes are copied, and strncpy adds no terminator when the source is that
    // long or longer.
    strncpy(tOutput.szLine, szLine, sizeof(tOutput.szLine) - 1);
    tOutput.szLine[sizeof(tOutput.szLine) - 1] = '\0';
    tOutput.fSet = true;
}

}  // namespace ovri

int OvricksumToolOutputMatch(const char *checksum, const char *size)
{
    if (!tOutput.fSet) {
        return OLIBC_ERR_OPEN;
    }
    if (checksum == nullptr || size == nullptr) {
        return OLIBC_ERR_CHECKSUM;
    }
    using namespace ovri;
    char word[kCksumWordMax + 1];
    // p is left just past the first word, so the size word is read from there.
    const char *p = CksumTakeWord(CksumSkipBlanks(tOutput.szLine), word, kCksumWordMax);
    // An empty word means the line ran out, so an empty checksum argument never matches.
    if (word[0] == '\0' || strcmp(word, checksum) != 0) {
        return OLIBC_ERR_CHECKSUM;
    }
    CksumTakeWord(CksumSkipBlanks(p), word, kCksumWordMax);
    if (word[0] == '\0' || strcmp(word, size) != 0) {
        return OLIBC_ERR_CHECKSUM;
    }
    return 0;
}
