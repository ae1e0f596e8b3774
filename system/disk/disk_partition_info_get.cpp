#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "base/proc.h"
#include "base/proc_owner.h"
#include "base/tool_paths.h"
#include "system/hw.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

const char *SkipBlanks(const char *p)
{
    while (IsBlank(*p)) {
        ++p;
    }
    return p;
}

// The word at p, up to the next blank or the end of the line.
std::string_view Word(const char *p)
{
    const char *end = p;
    while (*end != '\0' && *end != '\n' && !IsBlank(*end)) {
        ++end;
    }
    return {p, static_cast<size_t>(end - p)};
}

// A word that is a number in the base, whole and in range; anything else in
// its place means the tool printed something other than what we read.
bool ParseNumber(std::string_view word, int base, uint64_t *pValue)
{
    char buf[32];
    if (word.empty() || word.size() >= sizeof(buf)) {
        return false;
    }
    for (char c : word) {
        const bool digit = base == 16 ? isxdigit(static_cast<unsigned char>(c)) : isdigit(static_cast<unsigned char>(c));
        if (!digit) {
            return false;
        }
    }
    memcpy(buf, word.data(), word.size());
    buf[word.size()] = '\0';
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = strtoull(buf, &end, base);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    *pValue = value;
    return true;
}

// One line of the partition tool: device, start, end, sectors, type, and
// at least one blank before whatever follows the type.
int64_t ParseLine(const char *line, uint64_t *pStart, uint64_t *pType)
{
    const char *p = line;
    if (*p != '\0' && !IsBlank(*p)) {
        p += Word(p).size();
    }
    p = SkipBlanks(p);
    const std::string_view start = Word(p);
    p = SkipBlanks(p + start.size());
    p += Word(p).size();
    p = SkipBlanks(p);
    const std::string_view size = Word(p);
    p = SkipBlanks(p + size.size());
    const std::string_view type = Word(p);
    if (!IsBlank(p[type.size()])) {
        return -1;
    }

    uint64_t startValue = 0;
    uint64_t sizeValue = 0;
    uint64_t typeValue = 0;
    if (!ParseNumber(start, 10, &startValue) || !ParseNumber(size, 10, &sizeValue) ||
        !ParseNumber(type, 16, &typeValue) || sizeValue > INT64_MAX) {
        return -1;
    }
    *pStart = startValue;
    *pType = typeValue;
    return static_cast<int64_t>(sizeValue);
}

}  // namespace

int64_t OVRIDiskPartitionInfoGet(int partNo, const char *szDisk, uint64_t *pStart, uint64_t *pType)
{
    if (partNo < 1 || szDisk == nullptr || pStart == nullptr || pType == nullptr) {
        return -1;
    }
    if (strncmp(szDisk, "/dev/", 5) == 0) {
        szDisk += 5;
    }

    char szPartArg[64];
    char szDevArg[64];
    snprintf(szPartArg, sizeof(szPartArg), "-N%d", partNo);
    snprintf(szDevArg, sizeof(szDevArg), "/dev/%s", szDisk);

    ovri::proc::PipeStream pipe(OLIBCProcPopen(OVRI_TOOL_SFDISK, "r", "-l", "-uS", szPartArg, szDevArg, nullptr));
    if (!pipe) {
        return -1;
    }
    char line[256] = {};
    int64_t size = -1;
    if (OLIBCProcFgets(line, sizeof(line), pipe.get()) != nullptr) {
        size = ParseLine(line, pStart, pType);
    }
    return size;
}
