// The post-action's two jobs: the System-Migration backup of the patch's
// boot files onto the system partition, and the staging of the system image
// and the package archives on the data volume, with the removal of what was
// staged when the run fails. The current directory is the patch directory.
#pragma once

#include <stdint.h>
#include <sys/statfs.h>

#include <string>

#include "base/proc.h"
#include "updater/updater_staged_moves.h"  // the record of moves, kept across runs
#include "updater/updater_version.h"

// Replaces the recover-patch folder of the system partition (mounted at
// "/tmpRoot" for the length of the call) with the patch's further files and
// their checksum lines: 0, or -1. A new copy that the recover-patch check
// refuses never takes the old one's place.
int UPDTSystemMigrationBackup(void);

// At a run's start, with the system partition mounted at "/tmpRoot" for
// the length of the call: what a run that did not end left of the recover
// patch is tidied as ovri::recover::LeftoversTidy says.
void UPDTRecoverPatchRepair(void);

// Stages "hda1.tgz" on gVolumePath, decompressed to "OvriUpgrade.tar" (with
// fDecompress, or when the volume holds the patch's four extract sizes plus
// 10 MiB) or moved to "OvriUpgrade.tar.gz", writes the volume's one-line
// "checksum.ovri" for it, then moves the package archives. What an earlier
// run left under a staged name is replaced, unless the record of moves names
// it as a patch's only copy. 0, or -1 when the system image could not be
// staged; the archives never fail it.
int UPDTStagePatch(const PATCH_VERSION_INFO *pPatch, int fDecompress);

// Takes the staged files off gVolumePath after a failed run: what a staging
// moved out of a patch directory goes back there, the rest is deleted. What
// an earlier run staged and made final stays, unless this run has staged
// its own in its place. The volume's "checksum.ovri" stays.
void UPDTRemoveUpgradeFiles(void);

// What the staging and the System-Migration backup share.
namespace ovri::stage {

// Sizes that may come from a patch or a file system of any size stop at the
// largest value instead of wrapping to a small one.
uint64_t SaturatedMul(uint64_t a, uint64_t b);
uint64_t SaturatedAdd(uint64_t a, uint64_t b);

// Bytes a file system leaves to unprivileged writers.
uint64_t FreeBytes(const struct statfs &fs);

// Puts text in place as the file at path in one step: the old file stays
// until the new one is complete on disk. 0, or the code of the failure.
int FileReplace(const char *path, const std::string &text);

}  // namespace ovri::stage

// What the System-Migration backup and the start of a run share about the
// recover patch's folder on the mounted system partition.
namespace ovri::recover {

// "rm -rf" of a folder: 0, or the tool's code (255 when it could not run).
int FolderRemove(const char *folder);

// When the folder's name holds none but a folder beside it under a
// temporary name ("<folder>.XXXXXX") is a whole recover patch, as the
// recover-patch check verifies it, the newest such one is renamed back
// under the name. Then the rest of them, left by runs that did not end,
// are removed; all stay when the name could not be given one.
void LeftoversTidy(const char *folder);

}  // namespace ovri::recover
