// Damage to an ext2 boot partition as a power cut leaves it, made on the
// appliance's device with debugfs, and the readings a test takes of the
// file system afterwards with e2fsck.
#pragma once

#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"

namespace testsupport {

// Runs "debugfs -w" with the commands (one a line) on the device inside the
// appliance, which must not be mounted. Throws when debugfs fails.
void Debugfs(sandbox::Appliance &a, const std::string &devInside, const std::string &commands);

// What a cut leaves when the disk kept the inode table's block but not the
// directory's: the file's inode is freed (no link, a deletion time) while
// its name still points at it, and the superblock says the file system was
// not cleanly unmounted. A rename onto the name then fails with EUCLEAN
// ("Structure needs cleaning"); "e2fsck -p" drops the name.
void LeaveNameOnFreedInode(sandbox::Appliance &a, const std::string &devInside, const std::string &pathOnFs);

// What a cut leaves when the disk kept a deleted file's inode but not the
// bitmap that freed its block, which another file took since: the file's
// first block is also the other file's, and the superblock says the file
// system was not cleanly unmounted. "e2fsck -p" stops at it; "-y" gives
// each file a copy of the block.
void LeaveBlockClaimedTwice(sandbox::Appliance &a, const std::string &devInside, const std::string &pathOnFs,
                            const std::string &otherPathOnFs);

// Damage no check repairs: the superblock claims twice the blocks the
// device has, and says the file system was not cleanly unmounted.
void LeaveBeyondRepair(sandbox::Appliance &a, const std::string &devInside);

// From now on "e2fsck -y" answers 4, errors left uncorrected, as it does
// on damage that answering yes throughout cannot undo: the check that was
// in place runs first, then the answer is the stand-in's. Every other
// option gets the check's own answer.
void LeaveErrorsAfterYes(sandbox::Appliance &a);

// "e2fsck -n" of the device inside the appliance: its exit status, 0 when
// the file system is clean and consistent.
int CheckReadOnly(sandbox::Appliance &a, const std::string &devInside);

// From now on every e2fsck of the appliance is recorded (CheckCalls)
// before the real one runs.
void RecordChecks(sandbox::Appliance &a);
// The arguments of each recorded e2fsck, oldest first.
std::vector<std::string> CheckCalls(sandbox::Appliance &a);

}  // namespace testsupport
