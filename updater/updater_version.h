// Version records of an installed system and of a patch.
#pragma once

#include <stdint.h>

// The installed system, read under a root ("/" or "/tmpRoot") from
// "/etc.defaults/ovriinfo.conf" and "/etc.defaults/VERSION".
struct SYSTEM_VERSION_INFO {
    int32_t majorversion;
    int32_t minorversion;
    int32_t version;  // majorversion * 100 + minorversion % 100
    int32_t buildnumber;
    int32_t buildphase;
    char productversion[33];
    char unique[129];
    char os_name[9];  // "QOR" when the settings lack it
};

// A patch, read from the "VERSION" file of its directory. The sizes are KiB
// and come from the patch as it was delivered: they can be anything a 64-bit
// signed number holds, negative included.
struct PATCH_VERSION_INFO {
    char unique[129];
    char productversion[33];
    int32_t majorversion;
    int32_t minorversion;
    int32_t buildphase;
    int32_t buildnumber;
    int32_t version;  // majorversion * 100 + minorversion % 100
    int64_t extractsize;
    int64_t packageextractsize;
    int64_t indexdbextractsize;
    int64_t ovrihdpackimgextractsize;
};

// 0 when the record holds a valid version (build number not 0, version
// above 99), else -1 with *pErr set: 8 when "unique" is missing, 6 otherwise.
// Null arguments give -1 and touch neither the record nor *pErr.
int UPDTSystemVersionGet(const char *szRoot, SYSTEM_VERSION_INFO *pInfo, int *pErr);
// As above for a patch directory: 9 when "unique" is missing, 7 otherwise.
int UPDTPatchVersionGet(const char *szPatchDir, PATCH_VERSION_INFO *pInfo, int *pErr);
