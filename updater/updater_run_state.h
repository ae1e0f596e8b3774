// The updater's chief header: the run-wide state that main sets and the
// other steps of a run read, the boot-image table row, and the writers of
// the status files with the command helpers.
#pragma once

#include <stdint.h>
#include <syslog.h>

#include "updater/updater_paths.h"

// The updater's messages: LOGE for errors, LOGI for the informational retry
// lines.
#include "base/log.h"

// One row of the table of boot-partition and flash-partition images.
typedef struct _PATCH_INFO {
    const char *part;  // partition name; on the boot partition also the backup name
    const char *file;  // the image's file name in the patch directory
    uint32_t start;    // flash start address
    int64_t datalen;   // bytes the image takes
    uint32_t size;     // flash partition size in bytes
    int32_t balance;   // spare erase blocks of the flash partition
    int32_t resize;    // change of the flash partition size in erase blocks
    int32_t fneedupdate;
    int32_t fmandatory;
} PATCH_INFO;

#define UPDT_PATCH_INFO_ROWS 8

// Exit statuses of main: what the upgrade run ends with, and the modes that
// share its statuses. The shell sees them modulo 256 (-1 as 255).
enum UPDT_EXIT : int {
    // An invalid option or -k argument (written as A:-21); also the failures
    // of -d, -a and -f that have no status of their own.
    UPDT_EXIT_ERROR = -1,
    UPDT_EXIT_DONE = 0,
    UPDT_EXIT_START = 1,             // the current directory or the run lock cannot be had
    UPDT_EXIT_RETURN = 2,            // the start directory cannot be re-entered at the end
    UPDT_EXIT_PATCH_DIR = 3,         // the patch directory cannot be entered (also -f and -b)
    UPDT_EXIT_ROOT_MOUNT = 5,        // the system partition cannot be mounted at "/tmpRoot"
    UPDT_EXIT_SYSTEM_VERSION = 6,    // the installed system's version keys are missing or invalid
    UPDT_EXIT_PATCH_VERSION = 7,     // the patch's "VERSION" or one of its keys is missing or invalid
    UPDT_EXIT_SYSTEM_UNIQUE = 8,     // the installed system has no "unique" value
    UPDT_EXIT_PATCH_UNIQUE = 9,      // the patch's "VERSION" has no "unique" value
    // The patch's build number is not above the system's (not below it with
    // -d or in a network installation).
    UPDT_EXIT_BUILD_ORDER = 10,
    UPDT_EXIT_UNIQUE_MISMATCH = 12,  // the patch is built for another model (also -r's check)
    UPDT_EXIT_MAJOR_VERSION = 13,    // the system's or the patch's major version is 1 or less
    UPDT_EXIT_BOOT_BACKUP = 15,      // the second boot partition's files cannot be backed up
    UPDT_EXIT_INSTALL = 16,          // no room for the update (analysis), or the images not installed
    UPDT_EXIT_FLASH_PREPARE = 19,    // no boot-image table, or the boot-loader script not started
    UPDT_EXIT_SYSTEM_TOO_OLD = 20,   // the installed system cannot take this patch directly
    UPDT_EXIT_FLASH = 21,            // the flash step failed (also -f's and -b's failures)
    UPDT_EXIT_STAGE = 26,            // the system image cannot be staged on the volume
    UPDT_EXIT_CLUSTER_RESULT_2 = 56, // the cluster's upgrade preparation ended with 2
    UPDT_EXIT_CLUSTER_FAILED = 57,   // the cluster's upgrade preparation failed otherwise
    UPDT_EXIT_CLUSTER_RESULT_3 = 58, // the cluster's upgrade preparation ended with 3
    UPDT_EXIT_MIGRATION_BACKUP = 61, // the System-Migration backup failed on a dual-head system
    UPDT_EXIT_PRE_CHECK_STOP = 62,   // the pre-update check found a reason to stop or inform
};

// Progress states, the letters of the progress file's records.
enum UPDT_STATE : char {
    UPDT_STATE_ANALYSIS = 'A',         // directories, checks, cluster, up to A:10
    UPDT_STATE_FLASH = 'P',            // the flash step
    UPDT_STATE_POST_ACTION = 'C',      // System-Migration backup and staging
    UPDT_STATE_FINISHED = 'R',
    UPDT_STATE_FINISHED_SILENT = 'S',  // finished, with -s
};

// How the upgrade run or its flash step failed: the exit status (UPDT_EXIT;
// UPDT_EXIT_DONE while nothing failed), the progress state it is reported in
// (UPDT_STATE), and whether it asks for the rollback of the second boot
// partition.
typedef struct _UPDT_FAILURE {
    int exitStatus;
    char state;
    bool fRollback;
} UPDT_FAILURE;

// Run-wide state, set by main.
extern char gVolumePath[32];    // data volume of the run, "/volume1" by default
extern char gPatchDir[256];     // absolute patch directory
extern char gUpdaterPath[1024]; // the program's own path, for the pre-update check
extern char gLanguage[8];       // language of the strings file, "enu" by default
extern int gGroupUpdate;        // 1 in a group update (-g)
extern int gSupportEmmcBoot;    // capability key "support_emmc_boot"
extern int gIsNetInstall;       // 1 when "/initrd" is absent: a network installation
extern PATCH_INFO gPatchInfo[UPDT_PATCH_INFO_ROWS];
extern int gPatchInfoCount;

// Progress file "/tmp/update.progress", message file "/tmp/update.message"
// and update log "/var/log/ovriupdate.log".
#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_UPDATE_LOG "/var/log/ovriupdate.log"

// Writes text at the start of the file, in place and under an exclusive
// flock: 0 written; -1 the file cannot be opened; -2 the lock was not
// obtained (with retry, after 21 tries over about 7 ms); -3 the write or its
// flush failed.
int UPDTFileWriteLocked(const char *path, const char *text, int retry);
// Removes what stands under a status file's name unless it is root's own
// regular file with no other name: 0 when nothing foreign is left there.
int UPDTStatusFileForeignRemove(const char *path);
// "%c:%d:      " with the percent capped at 100; state is a UPDT_STATE.
// Like UPDTMessageSet, gives UPDTFileWriteLocked's result; a record that
// is not written is dropped and logged, and the caller goes on.
int UPDTProgressSet(char state, int percent);
// "%s=\"%s\"" into the message file.
int UPDTMessageSet(const char *key, const char *value);
// Appends "<local time>\t<text>" to the update log and syncs it.
void UPDTUpdateLogWrite(const char *text);
// Runs one of the updater's own command lines through the shell: 0 when it
// exited with code 0, else -1 (logged). Never give it outside data.
int UPDTExecute(const char *command);
// The outcome of a command by its wait status (-1 when it could not be
// started): 0 when it exited with code 0; else -1, with UPDTExecute's failure
// line, whose code is 128 + the signal for a killed command. Commands run
// from argument vectors report through it with their command line, which is
// formatted for the log only.
int UPDTExecuteStatus(const char *command, int status);
// Runs a tool from its argument vector (the path first, null-terminated) as
// the shell would have run its command line: in the current directory, with
// the updater's environment and standard streams, so that what the tool
// says about a failure reaches whoever reads the updater's output. Its wait
// status for UPDTExecuteStatus, -1 when it could not be started or waited
// for. The error record stays as it was.
int UPDTToolRun(const char *path, const char *const argv[]);
// The exit status a shell would give for a tool's wait status: its exit
// code, 128 + the signal that killed it, 255 when it did not run (-1).
int UPDTToolShellCode(int status);
// A tool's result as OLIBCProcExecl gives it (the exit code, -1 when it could
// not be run to its end) in the form of a wait status for UPDTExecuteStatus.
int UPDTToolWaitStatus(int code);
// Unmounts a mount point ("-f" in a network installation, else "-R"):
// umount's exit code, 255 when it could not be run to its end.
int UPDTUnmount(const char *mountPoint);

// Derives the patch directory from the program's path (its folder, or
// "<volume>/ziv@ev" for a bare name), enters it and stores the absolute
// current directory in gPatchDir. 0, or -1 with errno set (ENAMETOOLONG when
// the folder does not fit gPatchDir; a name is never cut into another path).
int UPDTPatchDirEnter(const char *szProgram);

// One run that changes the appliance at a time: the upgrade run, -f and -b
// hold an exclusive lock on "/run/ovriupdate.lock" for their whole life, and
// a second one waits for the first (logging that it waits). 0 held until
// the process ends, -1 when the lock file cannot be had.
int UPDTRunLock(void);
