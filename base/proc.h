// Process helpers: a fork whose child is prepared by a word of flags, a
// fork-exec-wait, pipes to and from programs with their own list of open
// streams, and small retrying I/O helpers. Programs always run from an
// argument vector; nothing here hands a command line to a shell.
#pragma once

#include <stdio.h>
#include <sys/types.h>

// Flags of OLIBCProcFork and OLIBCProcExecl; bits may be combined.
#define OLIBC_FORK_STDIO_NULL 0x01   // standard streams on "/dev/null"
#define OLIBC_FORK_CLOSE_LOCKS 0x02  // close the thread's lock files
#define OLIBC_FORK_CLOSE_FDS 0x04    // close the lock files and every descriptor from 3 up
#define OLIBC_FORK_PATH_ENV 0x08     // environment reduced to PATH
#define OLIBC_FORK_CHDIR_ROOT 0x10   // working directory "/"
#define OLIBC_FORK_SETSID 0x20       // new session
#define OLIBC_FORK_DETACH 0x40       // detach by a second fork; the caller gets 1
#define OLIBC_FORK_NICE_ZERO 0x80    // nice value 0
#define OLIBC_EXEC_AS_OWNER 0x100    // OLIBCProcExecl only: run as the program file's owner

// The two usual words for running a tool. The child is a quiet, clean
// worker: its streams on "/dev/null", no lock file of ours, only PATH in its
// environment, its own session at nice value 0. OLIBC_FORK_TOOL (0xBB) also
// moves it to "/", for tools whose operands are all absolute;
// OLIBC_FORK_TOOL_IN_CWD (0xAB) leaves it in the caller's working directory,
// for tools given names relative to it.
#define OLIBC_FORK_TOOL_IN_CWD                                                                  \
    (OLIBC_FORK_STDIO_NULL | OLIBC_FORK_CLOSE_LOCKS | OLIBC_FORK_PATH_ENV | OLIBC_FORK_SETSID | \
     OLIBC_FORK_NICE_ZERO)
#define OLIBC_FORK_TOOL (OLIBC_FORK_TOOL_IN_CWD | OLIBC_FORK_CHDIR_ROOT)

// Parent: the child's id (1 with OLIBC_FORK_DETACH), -1 on failure; child: 0.
int OLIBCProcFork(int flags);
// Parent: the child's id, -1 on failure; child: 0 with its standard streams
// on "/dev/null".
int OLIBCProcForkCloseIO(void);
// Runs the program with the arguments up to the first null pointer and waits
// for it: its exit status 0..255, or -1 on failure (also when the child
// cannot be waited for). A program that cannot be run gives 255.
int OLIBCProcExecl(const char *szPath, int flags, const char *szArg, ...);
// OLIBCProcExecl with the flags OLIBC_FORK_TOOL and the slots before the first
// null one.
int OLIBCProcExec(const char *szPath, const char *szArg1, const char *szArg2, const char *szArg3,
                  const char *szArg4);
// Starts the program with rgszArgv (null-terminated, passed unchanged) and
// its standard output on fdOut, the child prepared by the flags (not
// OLIBC_FORK_DETACH, OLIBC_FORK_CLOSE_FDS or OLIBC_EXEC_AS_OWNER), and does
// not wait: the child's id, which the caller waits for, or -1 on failure. A
// program that cannot be run ends with 255.
int OLIBCProcSpawnOut(const char *szPath, int flags, const char *const rgszArgv[], int fdOut);

// A pipe to ("w") or from ("r") the program; the stream is closed with
// OLIBCProcPclose only. rgszArgv is null-terminated and passed unchanged.
FILE *OLIBCProcPopenV(const char *szPath, const char *szMode, const char *const rgszArgv[]);
// OLIBCProcPopenV with the vector: the path, the arguments up to the first
// null pointer.
FILE *OLIBCProcPopen(const char *szPath, const char *szMode, const char *szArg, ...);
// Closes a stream of OLIBCProcPopenV and waits for its program: the raw wait
// status, 0 when there is no child to wait for, -1 on failure.
int OLIBCProcPclose(FILE *pFile);

// 1 when the process exists (also when it belongs to another user), else 0.
int OLIBCProcAlive(int pid);
// The number in the pid file, 0 when there is none, -1 when it cannot be opened.
int OLIBCProcReadPidFile(const char *szPath);
// fgets and write, tried again up to three times in all when a signal
// interrupts them; errno is left as it was on entry.
char *OLIBCProcFgets(char *szBuf, int cbBuf, FILE *pFile);
ssize_t OLIBCProcWrite(int fd, const void *pBuf, size_t cbBuf);

// Start-up routine: registers the after-fork child handler that frees the
// lock of the pipe-stream list. Runs before main, after FileLockTableKeyInit
// (the priority must sit on this first declaration, as there).
extern "C" void PopenListAtForkInit() __attribute__((constructor(102)));
