#include "system/boot.h"

// Every model this system runs on has its boot partitions; nothing to probe.
int OVRIBootPartitionsExist(void)
{
    return 1;
}
