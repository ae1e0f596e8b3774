/*
 * Opens /dev/ovribios read-write, closed on exec: its descriptor, or -1.
 */
#include <fcntl.h>

#include "system/hw.h"

int OVRIBiosOpen(void)
{
    return open("/dev/ovribios", O_RDWR | O_CLOEXEC);
}
