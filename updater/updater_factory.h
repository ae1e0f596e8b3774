// The factory (first boot) partition's boot loader and the BIOS. Every
// operation works in the current directory, which is the patch directory.
#pragma once

// Rewrites the boot loader on the factory partition when the running build
// is below its model's floor, the patch's boot-loader version is above the
// installed one, or the installed loader set does not verify against its
// own list (a patch without a loader only logs that): 1 rewritten; 0
// nothing to do, or the hardware version or the build number could not be
// read; -1 failure. Nothing stays mounted.
int UPDTGrubUpdate(void);

// Verifies the mounted factory partition against its checksum lists: bit 0
// the boot-loader folder, any value of 2 or more also the partition's top.
// 0 verified; -1 failure or a what of 0.
int OVRIFactoryVerifyPatch(int what);

// The boot-loader update with its verification, up to five attempts.
// 0 done or nothing to do; 21, or the negative result of the boot-loader
// update, on failure. Sets *pGroupVerifyFailed to 0 on entry and to 1 when a
// verification fails in a group update.
int UPDTFactoryUpdate(int *pGroupVerifyFailed);

// Flashes the BIOS with the patch's flash tool and its kernel modules:
// 0 flashed, -1 failure.
int UPDTBiosUpdate(void);
