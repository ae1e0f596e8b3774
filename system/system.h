// System library: file systems and volumes, services and their
// configuration, boot partitions, hardware and disks, the patch's checksum
// list. Uses the base library only.
#pragma once

#include "base/base.h"
#include "system/fs.h"
#include "system/service.h"
#include "system/boot.h"
#include "system/hw.h"
#include "system/patch.h"
