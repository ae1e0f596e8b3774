/*
 * Reads an unsigned process id from the start of a file.
 */
#include <stdio.h>

#include "base/unique.h"
#include "base/proc.h"

int OLIBCProcReadPidFile(const char *szPath)
{
    if (szPath == nullptr) {
        return -1;
    }
    ovri::UniqueFile fp(fopen(szPath, "re"));
    if (!fp) {
        return -1;
    }
    unsigned pid = 0;
    // No leading number gives 0, unlike -1 for an unopenable file.
    if (fscanf(fp.get(), "%u\n", &pid) != 1) {
        return 0;
    }
    return static_cast<int>(pid);
}
