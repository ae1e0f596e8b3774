// Boot images of an upgrade run: the table of the images a patch may carry
// for the second boot partition, and the operations the run applies to it
// while that partition is mounted at "/tmp/bootmnt" and the current
// directory is the patch directory.
#pragma once

#include "updater/updater_run_state.h"

// The eight rows a run copies into its working table; every field not named
// (start, datalen, size, balance, resize, fneedupdate) is 0.
extern const PATCH_INFO gPatchInfoTemplate[UPDT_PATCH_INFO_ROWS];

// Stock-taking: marks the rows whose file the patch carries (fneedupdate 1)
// and sets datalen to the space the file takes (the patch's file, else the
// boot partition's, else 0). 0, or -1 at the first row that fails: a
// mandatory file the patch lacks, or a file whose status cannot be read.
int OVRIBootInitPatch(PATCH_INFO *rows, int count);

// Copies the boot partition's files of the rows to be written into the
// emptied backup folder "<gVolumePath>/ovrib@ckup", each under its row's
// partition name. A mandatory row's file that is gone from a partition
// whose set does not verify against its list is logged and left out: there
// is no whole old set to keep. 0, or -1 when the folder cannot be made, a
// mandatory row's file cannot be copied otherwise, or the folder holds a
// whole set while the partition's does not verify (the folder stays).
int OVRIBootBackupPatch(PATCH_INFO *rows, int count);

// Writes the rows' images onto the boot partition, removes "updater",
// "VERSION" (and "hda1.tgz" unless the model boots from eMMC) from it and,
// unless smallUpdate is 1, replaces its checksum list by the patch list's
// lines of the installed images. 0; -1 when a step fails; the version
// reader's error code when the system's or the patch's version record
// cannot be read (nothing is changed then).
int OVRIBootInstallPatch(PATCH_INFO *rows, int count, int smallUpdate);

// 0 when the directory matches the checksum list inside it, else -1.
int OVRIBootVerifyPatch(const char *szDirectory);

// Puts the backed-up files of the written rows back onto the boot partition
// and deletes written files that had no backup. Every row is tried: 0, or -1
// when at least one row could not be restored.
int OVRIBootRestorePatch(PATCH_INFO *rows, int count);

// Mounts the second boot partition, removes the named file from it and
// unmounts it again: 0 when the file is gone or was not there; -1 when the
// partition cannot be mounted or the removal cannot be run to its end; the
// removal's wait status (its exit code times 256) when it fails.
int UPDTRemoveBootFile(const char *szName);

// The record of an install in progress, kept in the backup folder: it says
// that the folder holds the whole previous set of the listed rows while the
// second boot partition may hold a part of the new one. It is written and
// synced after the backup and before the install, and removed once the
// install is verified or the previous set put back; a run killed in between
// leaves it for the next one.
//
// UPDTBootInstallBegin writes it for the rows to be written: 0 or -1.
int UPDTBootInstallBegin(const PATCH_INFO *rows, int count);
// UPDTBootInstallEnd removes it (nothing to do when there is none).
void UPDTBootInstallEnd(void);
// 1 when anything stands under the record's name, else 0: the backup
// folder is kept then, whoever made it.
int UPDTBootInstallPending(void);
// With the second boot partition mounted: when root's record is there, in
// the backup folder as a run makes it (root's, writable by root only), puts the
// previous set of its rows back from the backup folder and removes the
// record. 0 when there was nothing to do or the set is back, -1 when it
// could not be put back (the record and the backup stay).
int UPDTBootInterruptedInstallRestore(void);

// With the second boot partition mounted and no record: when the
// partition's set does not verify against its list while root's backup
// folder holds a set that does (an earlier rollback stopped or left
// unverified), puts every file of the table that the folder holds back onto
// the partition. 0 when there was nothing to do or the partition verifies
// afterwards, -1 when it does not (the backup stays).
int UPDTBootKeptBackupRestore(void);

// With the second boot partition mounted: removes the temporary files that
// a run stopped while it wrote a file of the table there left beside it.
void UPDTBootLeftoversRemove(void);
