/*
 * Releases an FS_INFO record, which is one heap block freed whole.
 */
#include <stdlib.h>

#include "system/fs.h"

void OVRIFSInfoFree(FS_INFO *info) { free(info); }
