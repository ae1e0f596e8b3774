// The patch's checksum list "checksum.ovri" and the listing of a patch
// directory's further files.
#pragma once

#include <stdint.h>

#include "base/base.h"

// Name of the checksum list inside the directory that it describes.
#define OVRICKSUM_LIST_NAME "checksum.ovri"

// Each row of the caller's table of file names is this many bytes.
#define OVRI_PATCH_FILE_ROW 64

// Takes the four-byte sample of a file. *position is the list's position
// field (negative for a random offset) and receives the offset sampled. The
// checksum functions give an error code of base/error.h as their result and
// leave the error record alone; 0 is success.
int OvricksumFileSample(const char *path, int64_t *position, int64_t *value, int64_t *size);

// Verifies a directory against its "checksum.ovri" (trailer optional).
int OvricksumDirVerify(const char *directory);

// Verifies a directory against its "checksum.ovri"; mode 0 takes the trailer
// as optional, any other mode requires it.
int OvricksumListVerify(const char *directory, int mode);

// Compares the first two words of the checksum tool's last output in the
// calling thread (or the fixed line of a special file) with the checksum and
// size words of a list line: 0, OLIBC_ERR_CHECKSUM when they differ, or
// OLIBC_ERR_OPEN when this thread has verified no file yet. The output is
// kept in memory, never in a file that others could replace.
int OvricksumToolOutputMatch(const char *checksum, const char *size);

// Lists the regular files of a patch directory other than the six standard
// patch files into the caller's rows of 64 bytes. cbPathInfo is the rows'
// size in bytes. Returns 0, -1 (bad argument), -5 (directory cannot be
// opened) or -7 (rows full; the rows filled and *count stay valid).
int OVRISystemPatchFileGet(const char *directory, char rgszPathInfo[][OVRI_PATCH_FILE_ROW], int cbPathInfo,
                           int *count);
