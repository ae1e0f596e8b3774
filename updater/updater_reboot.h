// The reboot guard: the updater standing in for the system's reboot program,
// and a reboot turned into a power cycle. No mode of the updater calls it.
// It records nothing in the error record; it reports by its results and its
// messages.
#pragma once

// Waits for the daemon harbord to end (killing it after about 5 seconds),
// then has the hardware switch the appliance on again 1 to 3 minutes from
// now, every day of the week: 0, or -1 when that could not be set.
int UPDTRebootSetNextPowerOn(void);

// Sets the system's "/sbin/reboot" aside as "/sbin/reboot.bak" and puts the
// updater of the current directory in its place; on the installed system
// ("/initrd" present) "/sbin/halt" and "/sbin/poweroff" become copies of the
// set-aside program. 0; -1 when the set-aside program is there already or a
// file could not be put in place; the exit status of a copy that failed.
// Each program is replaced in one rename, so none of them is ever missing.
int UPDTRebootBinaryReplace(void);

// Puts the set-aside program back as "/sbin/reboot" and, on the installed
// system, makes "/sbin/halt" and "/sbin/poweroff" links to it. 0; -1 when
// nothing is set aside or a rename fails; the exit status of a link command
// that failed.
int UPDTRebootBinaryRestore(void);

// For a program started under the name "reboot" (the last part of argv[0]):
// sets the next power-on and powers the appliance off; 0, also when the
// power-on could not be set and the appliance keeps running. 1 for any other
// name, -1 for NULL.
int UPDTRebootAsPowerOff(const char *szArgv0);
