#include <stdio.h>
#include <string.h>

#include "system/fs.h"

namespace {

// A share directory's name is taken into this many bytes; a longer one makes
// no root, since a root cut short would name another directory.
constexpr int kShareSize = 4096;

// Reads "/volumeUSB%d/<share>" or "/volumeSATA%d/<share>": true when both
// values were read and the share name was read whole.
bool ScanShare(const char *path, const char *format, int *n, char (&share)[kShareSize])
{
    int end = -1;
    if (sscanf(path, format, n, share, &end) != 2 || end < 0) {
        return false;
    }
    return path[end] == '\0' || path[end] == '/';
}

}  // namespace

// The root record holds 127 bytes and a longer root is cut on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
int OVRIVolumePathRootGet(const char *path, VOLUME_ROOT_INFO *root)
{
    if (path == nullptr || root == nullptr) {
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }

    char out[sizeof(root->szPath)];
    int type = 0;
    int n = 0, a = 0, b = 0;
    char share[kShareSize];

    // The patterns count as matched by the number of values they assign,
    // whatever follows ("/volume1" matches without a trailing "/").
    if (sscanf(path, "/volume%d.snap_%d/%*s", &n, &a) == 2) {
        snprintf(out, sizeof(out), "%s%d.snap_%d", "/volume", n, a);
        type = VOLUME_TYPE_INTERNAL;
    } else if (sscanf(path, "/volume%d/%*s", &n) == 1) {
        snprintf(out, sizeof(out), "%s%d", "/volume", n);
        type = VOLUME_TYPE_INTERNAL;
    } else if (sscanf(path, "/volumeGluster%d/%*s", &n) == 1) {
        snprintf(out, sizeof(out), "%s%d", "/volumeGluster", n);
        type = VOLUME_TYPE_GLUSTER;
    } else if (sscanf(path, "/volumeX%d/%*s", &n) == 1) {
        snprintf(out, sizeof(out), "%s%d", "/volumeX", n);
        type = VOLUME_TYPE_X;
    } else if (sscanf(path, "/volumeUSB%d/usbshare%d-%d/%*s", &n, &a, &b) == 3) {
        snprintf(out, sizeof(out), "%s%d/%s%d-%d", "/volumeUSB", n, "usbshare", a, b);
        type = VOLUME_TYPE_USB;
    } else if (ScanShare(path, "/volumeUSB%d/%4095[^/]%n", &n, share) && strncmp(share, "usbshare", 8) == 0) {
        snprintf(out, sizeof(out), "%s%d/%s", "/volumeUSB", n, share);
        type = VOLUME_TYPE_USB;
    } else if (sscanf(path, "/volumeSATA%d/satashare%d-%d/%*s", &n, &a, &b) == 3) {
        snprintf(out, sizeof(out), "%s%d/%s%d-%d", "/volumeSATA", n, "satashare", a, b);
        type = VOLUME_TYPE_SATA;
    } else if (ScanShare(path, "/volumeSATA%d/%4095[^/]%n", &n, share) && strcmp(share, "satashare") == 0) {
        snprintf(out, sizeof(out), "%s%d/%s", "/volumeSATA", n, "satashare");
        type = VOLUME_TYPE_SATA;
    } else if (sscanf(path, "/volumeSATA/satashare%d-%d/%*s", &a, &b) == 2) {
        snprintf(out, sizeof(out), "%s/%s%d-%d", "/volumeSATA", "satashare", a, b);
        type = VOLUME_TYPE_SATA;
    } else if (strncmp(path, "/volumeSATA/satashare", 21) == 0) {
        snprintf(out, sizeof(out), "%s/%s", "/volumeSATA", "satashare");
        type = VOLUME_TYPE_SATA;
    } else {
        return -1;
    }

    memcpy(root->szPath, out, sizeof(out));
    root->volType = type;
    return 0;
}
#pragma GCC diagnostic pop
