// The run-wide state and the status writers: progress file, message file,
// update log, and the two command helpers.
#include "updater/updater_run_state.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "base/base.h"
#include "base/file_io.h"
#include "base/proc_owner.h"
#include "base/tool_paths.h"
#include "base/unique.h"

char gVolumePath[32] = "/volume1";
char gPatchDir[256];
char gUpdaterPath[1024];
char gLanguage[8] = "enu";
int gGroupUpdate;
int gSupportEmmcBoot;
int gIsNetInstall;
PATCH_INFO gPatchInfo[UPDT_PATCH_INFO_ROWS];
int gPatchInfoCount;

namespace {

constexpr int kLockRetries = 20;
constexpr useconds_t kLockRetrySleepUs = 337;

// Tries the lock once, then (with retry) 20 more times with a short sleep
// after each refusal: the reader holds it only while it reads one record.
// The status files live in the world-writable "/tmp", where anyone may put
// something under their names first. Only a regular file that root owns and
// that has no other name is taken as the record to overwrite: a FIFO would
// hold the run, another user's file would let that user hold its lock or
// keep what root writes, and a hard or symbolic link would carry the write
// to another file.
bool OwnStatusFile(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1;
}

bool LockWithRetries(int fd, int retry)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return true;
    }
    if (!retry) {
        return false;
    }
    for (int i = 0; i < kLockRetries; ++i) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        usleep(kLockRetrySleepUs);
    }
    return false;
}

}  // namespace

int UPDTStatusFileForeignRemove(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (OwnStatusFile(st)) {
        return 0;
    }
    return OLIBCFileNameClear(path);
}

int UPDTFileWriteLocked(const char *path, const char *text, int retry)
{
    // Anything but root's own record under the name (OwnStatusFile) is
    // removed and the file made anew where nothing stands, never through a
    // link. The opens do not wait, and nothing but a regular file is opened:
    // lstat looks first, fstat confirms what was opened.
    //
    // An existing record is overwritten in place, never truncated, so a
    // reader never sees an empty file. A new file gets the mode the process's
    // umask leaves, as any file the system creates for its readers does.
    constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    ovri::UniqueFd fd;
    // Each round either opens the record, makes it, or clears the name for
    // the next round. Someone who plants anew between the removal and the
    // creation costs a round; after a few the record is dropped.
    for (int round = 0; round < 4 && !fd; ++round) {
        struct stat st;
        if (lstat(path, &st) != 0) {
            if (errno != ENOENT) {
                return -1;
            }
            fd.reset(open(path, kOpenFlags | O_CREAT | O_EXCL, 0666));
            if (!fd && errno != EEXIST) {
                return -1;
            }
            continue;
        }
        if (OwnStatusFile(st)) {
            fd.reset(open(path, kOpenFlags));
            if (fd && fstat(fd.get(), &st) == 0 && OwnStatusFile(st)) {
                continue;
            }
            fd.reset();
        }
        if (OLIBCFileNameClear(path) != 0) {
            return -1;
        }
    }
    if (!fd) {
        return -1;
    }
    if (!ovri::file::BlockAgain(fd.get())) {
        return -1;
    }
    ovri::UniqueFile fp(fdopen(fd.get(), "r+"));
    if (!fp) {
        return -1;
    }
    fd.release();

    int lockFd = fileno(fp.get());
    if (!LockWithRetries(lockFd, retry)) {
        return -2;
    }
    int result = 0;
    // The record must be in the file before the lock goes, or a reader that
    // takes the lock could still see the old one.
    if (fputs(text, fp.get()) == EOF || fflush(fp.get()) != 0) {
        result = -3;
    }
    flock(lockFd, LOCK_UN);
    return result;
}

namespace {

// A status record that cannot be written costs the reader that record,
// never the run: it is dropped, and the log says so.
int StatusWrite(const char *path, const char *text)
{
    const int rc = UPDTFileWriteLocked(path, text, 1);
    if (rc != 0) {
        LOGE("fail to write %s [%d], record dropped", path, rc);
    }
    return rc;
}

}  // namespace

int UPDTProgressSet(char state, int percent)
{
    if (percent > 100) {
        percent = 100;
    }
    char record[24];
    snprintf(record, sizeof(record), "%c:%d:      ", state, percent);
    return StatusWrite(UPDT_PROGRESS_FILE, record);
}

int UPDTMessageSet(const char *key, const char *value)
{
    char text[1024];
    snprintf(text, sizeof(text), "%s=\"%s\"", key, value);
    return StatusWrite(UPDT_MESSAGE_FILE, text);
}

void UPDTUpdateLogWrite(const char *text)
{
    if (!text) {
        return;
    }
    size_t cbLine = strlen(text) + 24;
    std::unique_ptr<char, ovri::FreeDeleter> line(static_cast<char *>(malloc(cbLine)));
    if (!line) {
        return;
    }
    char stamp[64] = {};
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) {
        strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
    }
    snprintf(line.get(), cbLine, "%s\t%s", stamp, text);
    OLIBCErrorLogSet(UPDT_UPDATE_LOG, line.get());
}

int UPDTExecute(const char *command)
{
    if (!command) {
        return -1;
    }
    return UPDTExecuteStatus(command, system(command));
}

int UPDTExecuteStatus(const char *command, int status)
{
    int code;
    if (status == -1) {
        code = -1;
    } else if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
        if (code == 0) {
            return 0;
        }
    } else {
        // A command killed by a signal did not finish; report it the way a
        // shell reports a killed child.
        code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    LOGE("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, command, code);
    return -1;
}

int UPDTToolRun(const char *path, const char *const argv[])
{
    // Callers that record nothing must not leave the helpers' record behind.
    const int code = OLIBCErrorGetCode();
    const char *file = OLIBCErrorGetFile();
    const int line = OLIBCErrorGetLine();
    auto keepRecord = ovri::ScopeExit([&] { OLIBCErrorSet(code, file, line); });
    // An updater started without an output still runs its tools.
    ovri::UniqueFd nullOut;
    int out = STDOUT_FILENO;
    if (fcntl(out, F_GETFD) < 0) {
        nullOut.reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
        out = nullOut.get();
    }
    ovri::proc::Child child;
    if (out >= 0) {
        child = ovri::proc::SpawnOut(path, OLIBC_FORK_CLOSE_LOCKS, argv, out);
    }
    int status = 0;
    if (!child || child.wait(-1, &status) != 1) {
        return -1;
    }
    return status;
}

int UPDTToolShellCode(int status)
{
    if (status != -1 && WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return status != -1 && WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
}

int UPDTToolWaitStatus(int code)
{
    return code < 0 ? -1 : W_EXITCODE(code, 0);
}

int UPDTUnmount(const char *mountPoint)
{
    if (!mountPoint) {
        return 255;
    }
    // The mount point goes to umount as one argument after "--", so no
    // path can become a shell word or an option. The tool keeps the
    // updater's streams and environment, as the command line would.
    const int code = OLIBCProcExecl(OVRI_TOOL_UMOUNT, OLIBC_FORK_CLOSE_LOCKS, gIsNetInstall ? "-f" : "-R", "--",
                                    mountPoint, nullptr);
    return code < 0 ? 255 : code;
}

int UPDTPatchDirEnter(const char *szProgram)
{
    char dir[sizeof(gPatchDir)];
    const char *slash = strrchr(szProgram, '/');
    int n;
    if (slash) {
        n = snprintf(dir, sizeof(dir), "%.*s", static_cast<int>(slash - szProgram), szProgram);
    } else {
        n = snprintf(dir, sizeof(dir), "%s/ziv@ev", gVolumePath);
    }
    if (n < 0 || static_cast<size_t>(n) >= sizeof(dir)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    snprintf(gPatchDir, sizeof(gPatchDir), "%s", dir);
    if (chdir(gPatchDir) != 0) {
        return -1;
    }
    if (!getcwd(gPatchDir, sizeof(gPatchDir))) {
        return -1;
    }
    return 0;
}
