// The staging of the system image and the package archives on the data
// volume for the rest of the upgrade procedure, with the removal of what was
// staged when the run fails.
#include "updater/updater_stage.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <libgen.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/atomic_replace.h"
#include "base/base.h"
#include "base/file_io.h"
#include "base/proc_owner.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/updater_file_copy.h"
#include "updater/updater_run_state.h"
#include "updater/updater_staged_moves.h"

namespace ovri::stage {

uint64_t SaturatedMul(uint64_t a, uint64_t b)
{
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

uint64_t SaturatedAdd(uint64_t a, uint64_t b)
{
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

uint64_t FreeBytes(const struct statfs &fs)
{
    return SaturatedMul(static_cast<uint64_t>(fs.f_bsize), static_cast<uint64_t>(fs.f_bavail));
}

int FileReplace(const char *path, const std::string &text)
{
    struct stat st = {};
    st.st_uid = geteuid();
    st.st_gid = getegid();
    st.st_mode = S_IFREG | 0644;
    ovri::file::TempFile tmp;
    int rc = tmp.create(path);
    if (rc != 0) {
        return rc;
    }
    if (!ovri::file::WriteAll(tmp.fd(), text.data(), text.size())) {
        return OLIBC_ERR_WRITE;
    }
    return tmp.commit(path, st);
}

}  // namespace ovri::stage

namespace {

using namespace ovri::stage;

constexpr char kList[] = OVRICKSUM_LIST_NAME;

// The room the volume must keep beyond the patch's extract sizes, in KiB.
constexpr uint64_t kMarginKiB = 10240;

// Deletes a staged item, a folder with all it holds: true when it is gone.
bool RemoveStaged(const char *path, bool fFolder)
{
    if (fFolder) {
        if (OLIBCProcExecl(OVRI_TOOL_RM, OLIBC_FORK_TOOL_IN_CWD, "-rf", "--", path, nullptr) != 0) {
            LOGE("remove %s fail [%m]", path);
            return false;
        }
    } else if (unlink(path) != 0) {
        LOGE("unlink %s fail [%m]", path);
        return false;
    }
    return true;
}

// Frees a staged name before the staging fills it: true when nothing stands
// there. The run gave back at its start what it could, so what still stands
// there is left from an earlier run, of whatever kind, and goes; a move onto
// it would fail, or leave the older patch's files where the next stage of
// the upgrade takes them for this patch's. Only a copy that could not be
// given back stays, and so the staging of its name fails.
bool ClearStaged(const char *staged, const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        return errno == ENOENT;
    }
    if (OnlyCopy(staged)) {
        LOGE("%s is kept: it is the only copy of a patch's file", path);
        return false;
    }
    for (const MovedItem &m : FinalRead()) {
        if (m.staged != staged || m.from.empty() || !PatchLacks(m.from)) {
            continue;
        }
        LOGE("give %s back to %s: a new staging takes its name", path, m.from.c_str());
        if (Move(path, m.from.c_str()) != 0) {
            LOGE("move %s back to %s fail [%m]", path, m.from.c_str());
            return false;
        }
        return true;
    }
    LOGE("remove %s left by an earlier run", path);
    return RemoveStaged(path, S_ISDIR(st.st_mode));
}

// Moves a patch's file under its staged name, recorded first: the wait
// status of the move, -1 when it was not made.
int MoveIn(const StagedItem &item, const char *from, const char *to)
{
    if (!ClearStaged(item.staged, to) || !RecordMove(item.staged, from)) {
        return -1;
    }
    StagedByThisRun(item.staged);
    return Move(from, to);
}

// The move as its command line reads in the log.
std::string MoveCommand(const StagedItem &item)
{
    return std::string(OVRI_TOOL_MV " -f ") + gPatchDir + "/" + item.source + " " + gVolumePath + "/" + item.staged;
}

// Decompression is chosen with -x, or when the volume holds the four
// extract sizes plus the margin. The sizes come from the patch as it was
// delivered: a negative one makes the sum no size at all, and the sum is
// formed where four 64-bit values cannot overflow.
bool ChooseDecompress(const PATCH_VERSION_INFO &patch, int fDecompress)
{
    if (fDecompress) {
        return true;
    }
    const int64_t sizes[] = {patch.extractsize, patch.packageextractsize, patch.indexdbextractsize,
                             patch.ovrihdpackimgextractsize};
    __int128 sum = 0;
    bool fNegative = false;
    for (int64_t size : sizes) {
        sum += size;
        fNegative = fNegative || size < 0;
    }
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const int64_t sum64 = sum > kMax ? kMax : sum < kMin ? kMin : static_cast<int64_t>(sum);
    if (fNegative || sum64 <= 0) {
        LOGE("Bad parameters %lld", static_cast<long long>(sum64));
        return false;
    }
    struct statfs fs;
    if (statfs(gVolumePath, &fs) != 0) {
        LOGE("Failed to statfs %s [%m]", gVolumePath);
        return false;
    }
    const uint64_t freeKiB = FreeBytes(fs) >> 10;
    // sum64 is at most INT64_MAX, so the need cannot wrap.
    const uint64_t need = static_cast<uint64_t>(sum64) + kMarginKiB;
    if (freeKiB >= need) {
        return true;
    }
    LOGE("Require %llu KB > free space %llu KB", static_cast<unsigned long long>(need),
         static_cast<unsigned long long>(freeKiB));
    return false;
}

// The share of the image written so far, as the progress shows it: 70 once
// the output reaches the patch's extract size. A size that is no size gives
// 0, never a division by it, and never a negative figure, which the user
// interface would read as a failure.
int DecompressPercent(int64_t written, int64_t extractKiB)
{
    if (extractKiB <= 0 || written <= 0) {
        return 0;
    }
    int64_t share = written / 1024 * 100 / extractKiB;
    int32_t share32 = share > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                   : static_cast<int32_t>(share);
    return static_cast<int>(share32 * 0.7);
}

// xz decompresses the image in a child process straight into a descriptor
// the updater opened on the target, while the updater reports the target's
// growth once a second.
bool Decompress(const char *image, const char *target, int64_t extractKiB)
{
    LOGE("Decompress hda1.tgz to OvriUpgrade.tar");
    // The command as the log tells it; it is never run through a shell.
    const std::string command = std::string(OVRI_TOOL_XZ) + " -cd " + image + " > " + target;
    ovri::UniqueFd out;
    if (ClearStaged(kStagedTar, target)) {
        StagedByThisRun(kStagedTar);
        out.reset(open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    }
    if (!out) {
        UPDTExecuteStatus(command.c_str(), -1);
        LOGE("UPDTExecute(%s) fail.", command.c_str());
        return false;
    }
    const char *const argv[] = {OVRI_TOOL_XZ, "-cd", "--", image, nullptr};
    // Stopped and reaped on every way out but its end, so that nothing
    // writes to the target once the staging has given up on it and the
    // target may be removed.
    ovri::proc::Child child = ovri::proc::SpawnOut(OVRI_TOOL_XZ, OLIBC_FORK_STDIO_NULL, argv, out.get());
    if (!child) {
        LOGE("OLIBCProcFork fail" OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
        return false;
    }
    int64_t written = 0;
    int status = 0;
    // Looked at right away, then after each second of waiting, which the
    // child's end cuts short.
    for (int ended = child.wait(0, &status);; ended = child.wait(1000, &status)) {
        if (ended > 0) {
            if (UPDTExecuteStatus(command.c_str(), status) != 0) {
                LOGE("UPDTExecute(%s) fail.", command.c_str());
                return false;
            }
            return true;
        }
        if (ended < 0) {
            return false;
        }
        struct stat st;
        if (fstat(out.get(), &st) == 0) {
            written = st.st_size;
        } else {
            LOGE("failed to stat %s, err=%m", target);
        }
        UPDTProgressSet(UPDT_STATE_POST_ACTION, DecompressPercent(written, extractKiB));
    }
}

bool MoveImage(const char *image, const char *staged)
{
    LOGE("Move hda1.tgz to %s", kStagedTgz);
    const StagedItem &item = kStagedItems[kMovedImage];
    const std::string command = MoveCommand(item);
    if (UPDTExecuteStatus(command.c_str(), MoveIn(item, image, staged)) != 0) {
        LOGE("UPDTExecute(%s) fail.", command.c_str());
        return false;
    }
    return true;
}

// The checksum tool's last line for the file (run with its name in the
// current directory), without its newline. false when the tool could not
// be run or gave no line: a list built from nothing would never verify.
bool ToolLine(const char *base, const char *staged, std::string *text)
{
    ovri::proc::PipeStream pipe(OLIBCProcPopen(OVRI_TOOL_CKSUM, "re", "-o", "3", "--", base, nullptr));
    if (!pipe) {
        LOGE("cksum popen failed!");
        return false;
    }
    char line[512];
    bool fLine = false;
    while (OLIBCProcFgets(line, sizeof(line), pipe.get()) != nullptr) {
        *text = line;
        fLine = true;
    }
    const int status = pipe.close();
    if (!fLine || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        LOGE("Failed to calculate checksum of %s", staged);
        return false;
    }
    if (!text->empty() && text->back() == '\n') {
        text->pop_back();
    }
    return true;
}

// Writes the one-line list for the staged file, whose folder is the current
// directory. The list is on disk before the staging reports success.
bool WriteListHere(const char *base, const char *dir, const char *staged)
{
    if (!OLIBCFileExist(base)) {
        LOGE("%s not exists!", staged);
        return false;
    }
    std::string text;
    if (!ToolLine(base, staged, &text)) {
        return false;
    }
    int64_t position = -1;
    int64_t value = 0;
    int64_t size = 0;
    int64_t sum = 0;
    if (OvricksumFileSample(base, &position, &value, &size) != 0 || __builtin_add_overflow(size, position, &sum)) {
        LOGE("Failed to calculate checksum of %s", staged);
        return false;
    }
    const std::string listPath = std::string(dir) + "/" + kList;
    char line[256];
    int n = snprintf(line, sizeof(line), "%s %ld %ld\n", text.c_str(), static_cast<long>(sum),
                     static_cast<long>(value));
    if (n < 0 || static_cast<size_t>(n) >= sizeof(line)) {
        LOGE("writing unequal bytes to file");
        return false;
    }
    int rc = FileReplace(kList, line);
    if (rc == OLIBC_ERR_OPEN || rc == OLIBC_ERR_RENAME) {
        LOGE("Failed to open file %s", listPath.c_str());
        return false;
    }
    if (rc != 0) {
        LOGE("writing unequal bytes to file");
        return false;
    }
    return true;
}

// The volume's "checksum.ovri", rewritten for the staged file. The work is
// done in the staged file's folder, and the run's directory is entered
// again on every way out.
bool WriteStagedChecksum(const char *staged)
{
    std::unique_ptr<char, ovri::FreeDeleter> cwd(getcwd(nullptr, 0));
    if (!cwd) {
        LOGE("Failed to getcwd [%m]");
        return false;
    }
    std::unique_ptr<char, ovri::FreeDeleter> dirCopy(strdup(staged));
    std::unique_ptr<char, ovri::FreeDeleter> baseCopy(strdup(staged));
    if (!dirCopy || !baseCopy) {
        LOGE("Failed to strdup [%m]");
        return false;
    }
    char dir[256];
    char base[256];
    int nDir = snprintf(dir, sizeof(dir), "%s", dirname(dirCopy.get()));
    int nBase = snprintf(base, sizeof(base), "%s", basename(baseCopy.get()));
    if (nDir < 0 || static_cast<size_t>(nDir) >= sizeof(dir) || nBase < 0 ||
        static_cast<size_t>(nBase) >= sizeof(base)) {
        return false;
    }
    if (chdir(dir) != 0) {
        LOGE("Failed to chdir [%m]");
        return false;
    }
    const bool ok = WriteListHere(base, dir, staged);
    if (chdir(cwd.get()) != 0) {
        LOGE("Failed to chdir back to %s [%m]", cwd.get());
        return false;
    }
    if (ok) {
        LOGE("checksum of %s is written", staged);
    }
    return ok;
}

int LinkFound(const char *path, const struct stat *, int type, struct FTW *)
{
    return type == FTW_SL && UPDTPatchLinkRefused(path) ? 1 : 0;
}

// A move takes a link as it is, and the next stage of the upgrade would
// read whatever it points at as the patch's: an item that is a link, or a
// folder that holds one anywhere, is not moved.
bool HoldsLink(const char *path)
{
    return nftw(path, LinkFound, 16, FTW_PHYS) == 1;
}

// The package archives follow the image when the patch carries them; a
// failed move is logged and the staging goes on.
void MoveArchives()
{
    for (size_t i = kFirstArchive; i < kItemCount; ++i) {
        const StagedItem &item = kStagedItems[i];
        char from[kPathSize];
        char to[kPathSize];
        if (!JoinPath(from, gPatchDir, item.source) || access(from, F_OK) != 0) {
            continue;
        }
        const int status = !HoldsLink(from) && JoinPath(to, gVolumePath, item.staged) ? MoveIn(item, from, to) : -1;
        if (UPDTExecuteStatus(MoveCommand(item).c_str(), status) != 0) {
            LOGE("mv %s to %s/%s fail.", item.source, gVolumePath, item.staged);
        }
    }
}

// What is staged must be on the disk before anything vouches for it: the
// volume's list, the run's success. The decompressed image is written, and
// a move to another file system copied, without a sync of their own.
bool VolumeSync()
{
    if (!ovri::file::SyncFileSystemOf(gVolumePath)) {
        LOGE("fail to sync %s [%m]", gVolumePath);
        return false;
    }
    return true;
}

}  // namespace

int UPDTStagePatch(const PATCH_VERSION_INFO *pPatch, int fDecompress)
{
    if (!pPatch) {
        LOGE("Bad parameters");
        return -1;
    }
    char image[kPathSize];
    struct stat st;
    if (JoinPath(image, gPatchDir, kImage) && lstat(image, &st) == 0) {
        char staged[kPathSize];
        bool ok;
        if (!UPDTIsRegularFile(image)) {
            // xz would wait for ever on a FIFO, and a moved one would hang
            // the checksum tool instead; a link would give xz any file, and
            // be staged as a link.
            LOGE("%s is not a regular file", image);
            ok = false;
        } else if (ChooseDecompress(*pPatch, fDecompress)) {
            ok = JoinPath(staged, gVolumePath, kStagedTar) && Decompress(image, staged, pPatch->extractsize);
        } else {
            ok = JoinPath(staged, gVolumePath, kStagedTgz) && MoveImage(image, staged);
        }
        if (!ok || !VolumeSync()) {
            return -1;
        }
        if (!WriteStagedChecksum(staged)) {
            LOGE("Failed to write checksum of %s under %s", staged, gVolumePath);
            return -1;
        }
    }
    UPDTProgressSet(UPDT_STATE_POST_ACTION, 70);
    MoveArchives();
    VolumeSync();
    return 0;
}

void UPDTRemoveUpgradeFiles(void)
{
    std::vector<MovedItem> moved = MovedRead();
    std::vector<MovedItem> kept;
    for (const StagedItem &item : kStagedItems) {
        char path[kPathSize];
        if (!JoinPath(path, gVolumePath, item.staged) || access(path, F_OK) != 0) {
            continue;
        }
        // What an earlier run staged and made final is not this failure's.
        if (!IsStagedHere(item.staged) && IsFinal(item.staged)) {
            continue;
        }
        auto it = std::find_if(moved.begin(), moved.end(), [&](const MovedItem &m) { return m.staged == item.staged; });
        bool fKeepRecord = false;
        bool fGivenBack = it != moved.end() && GiveBack(*it, path, &fKeepRecord);
        if (fKeepRecord) {
            kept.push_back(*it);
        }
        if (!fGivenBack) {
            RemoveStaged(path, item.fFolder);
        }
    }
    MovedWrite(kept);
}
