// The checks that a patch fits the system before an upgrade run touches a
// partition, and the pieces they are made of that other modes share: the
// room on the system partition, the mount of the system partition at
// "/tmpRoot" and the version path.
#pragma once

#include <stdint.h>

#include "updater/updater_paths.h"
#include "updater/updater_version.h"

// 0 when the patch in gPatchDir may be installed over the running system
// (and, in a network installation, over the system on the disk), else the
// exit status of the failed check: 5, 6, 7, 8, 9, 10, 12, 13, 16 or 20.
// Fills the patch record whenever the patch's version record could be read.
int UPDTAnalyze(int isNetInstall, PATCH_VERSION_INFO *pPatch);

// 0 when the path from the system to the patch is allowed (a line is then
// added to the update log), else -1 with *pErr set to 13, 20 or 10. onDisk is
// 1 when the system record was read from "/tmpRoot".
int UPDTVersionCheck(const SYSTEM_VERSION_INFO *pSystem, const PATCH_VERSION_INFO *pPatch,
                     int isNetInstall, int onDisk, int *pErr);

// 1 when the system partition holds the extract size (KiB) plus 10240 KiB,
// else 0, also when its size cannot be learned or the size is no size.
int UPDTSystemPartitionSizeCheck(int64_t extractSize);

// 1 when partition 1 of "/dev/sda", of the given size in sectors, counts as
// resizable, else 0.
int UPDTSystemPartitionResizable(int64_t sectors);

// 0 when the device is mounted at "/tmpRoot" afterwards, else the exit
// status of the command that failed (255 when it could not be run). The
// caller unmounts it with UPDTUnmount.
int UPDTMountRootPartition(const char *szDevPath);

// At the start of a run that holds the run lock: unmounts the system
// partition from "/tmpRoot" when a run that did not end left it there.
void UPDTRootPartitionStaleUnmount(void);

// 1 when the first dotted version is the later one, -1 when the second is,
// 0 when they are equal or either is null.
int UPDTVersionStringCompare(const char *szVersion1, const char *szVersion2);

// A system at or below this build must first take an intermediate release.
inline constexpr int32_t kUpdtFloorBuild = 7320;

// The release a system too old for this patch must take first ("2.1",
// "4.3", "5.0", "5.2-5565" or "6.0-7321").
const char *UPDTFloorRelease(const SYSTEM_VERSION_INFO *pSystem);

// The exit code of the cluster's upgrade preparation: 0, 56, 57 or 58.
int UPDTCccErrorCode(void);

// 0 when an internal volume has more than twice the patch's package extract
// size free (or only external volumes are mounted), else -1 with the
// sentence for the user in the message file.
int CheckPackageSize(const PATCH_VERSION_INFO *pPatch);
// The same test for the pre-update check, under its own name in the log.
int CheckPackageSizeFullVolume(const PATCH_VERSION_INFO *pPatch);
