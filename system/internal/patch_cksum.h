// Shared by the checksum-list functions.
#pragma once

namespace ovri {

inline bool CksumIsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool CksumIsLineEnd(char c) { return c == '\0' || c == '\n'; }

inline const char *CksumSkipBlanks(const char *p)
{
    while (CksumIsBlank(*p)) {
        ++p;
    }
    return p;
}

// A word of at most max characters, ended by a blank or the line's end, into
// field (max + 1 bytes). The rest of a longer word begins the next one.
inline const char *CksumTakeWord(const char *p, char *field, int max)
{
    int n = 0;
    while (n < max && !CksumIsLineEnd(*p) && !CksumIsBlank(*p)) {
        field[n++] = *p++;
    }
    field[n] = '\0';
    return p;
}

// Room for one line of the checksum list, and for the first line of the
// checksum tool's output.
constexpr int kCksumLineSize = 512;
// Longest checksum, size, position, sample value and trailer word.
constexpr int kCksumWordMax = 15;

// Keeps the checksum tool's output (its first line, or the fixed line of a
// special file) for OvricksumToolOutputMatch in the calling thread. The
// output never goes through a shared file, where another process could read
// or replace it between the run and the comparison.
void PatchCksumOutputSet(const char *szLine);

}  // namespace ovri
