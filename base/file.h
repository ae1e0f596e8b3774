// Key-value settings files and a few text-file tools: the reader and the
// writer of key=value lines, the line tests they rest on, a sub-string
// replacement over a whole file, directory and section listings into a string
// list, the regular-file and root-marker tests, touch, and the clearing of a
// name in a folder anyone may write.
//
// Key-value lines: ';' or '#' in the first column makes a comment; the key is
// the text before the first '=', the value the text after it up to the LF,
// each trimmed of blanks and then of one pair of enclosing double quotes.
// The first line of a key decides; an empty value means the key is absent.
#pragma once

#include "base/list.h"

// Flag word of OLIBCFileLineMatch and OLIBCFileEnumDir (the listing passes
// its whole word on to the matcher).
#define OLIBC_FILE_MATCH_PREFIX 0x2     // the line begins with the pattern
#define OLIBC_FILE_MATCH_SUFFIX 0x4     // the pattern ends right before the line's last LF
#define OLIBC_FILE_ENUM_DIR 0x40        // listing: take directories
#define OLIBC_FILE_ENUM_REG 0x80        // listing: take regular files
#define OLIBC_FILE_MATCH_NOCASE 0x400   // compare the upper-cased texts

// Flag of OLIBCFileGetKeyValue: the last line of the key with a value wins.
#define OLIBC_FILE_KEY_LAST 0x1

int OLIBCFileGetKeyValue(const char *szPath, const char *szKey, char *szValue, int cbValue, int flags);
int OLIBCFileCheckKeyValue(const char *szPath, const char *szKey, const char *szExpected, int fDefault);
int OLIBCFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue, const char *szFormat);
int OLIBCFileLineKeyMatch(char *szLine, const char *szKey);
int OLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags);
int OLIBCFileReplaceSubStr(const char *szPath, const char *szOld, const char *szNew);
int OLIBCFileEnumDir(const char *szDir, const char *szPattern, OLIBC_STR_LIST **ppList, int flags);
int OLIBCFileEnumSection(const char *szPath, OLIBC_STR_LIST **ppList);
int OLIBCFileExist(const char *szPath);
// 1 when szPath is a regular file that root owns, else 0; a symbolic link in
// its place is not followed and counts as no marker. Anyone may create a file
// in "/tmp": a marker there is believed only when root made it. The sticky
// bit of "/tmp" keeps such a file where it is, so a read by its path after
// this test reads root's file.
int OLIBCFileIsRootMarker(const char *szPath);
// 1 when the open descriptor is a regular file that root owns, else 0: the
// same test for a file opened without following links (O_NOFOLLOW), where
// what was opened is what counts.
int OLIBCFileIsRootFd(int fd);
int OLIBCFileTouch(const char *szPath);
// Frees a name in a folder anyone may write ("/tmp") of whatever stands
// there, never following it: a file, a link or a FIFO is removed, a folder
// removed when empty, else renamed aside ("<name>.aside.XXXXXX") whole.
// 0 when the name is free, -1 (logged) when it could not be freed.
int OLIBCFileNameClear(const char *szPath);
