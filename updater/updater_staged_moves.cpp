// The record of the staging's moves and of what a run made final, and the
// giving back of moved files that the records call for.
#include "updater/updater_staged_moves.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/atomic_replace.h"
#include "base/base.h"
#include "base/file_io.h"
#include "base/tool_paths.h"
#include "base/unique.h"
#include "system/system.h"
#include "updater/updater_file_copy.h"
#include "updater/updater_run_state.h"

namespace {

using namespace ovri::stage;

constexpr char kList[] = OVRICKSUM_LIST_NAME;

// What a staging moved out of the patch directory is recorded on the volume
// before it moves, one line "<name on the volume>\t<path in the patch>" a
// move. A failed run gives it back from there, and so does the next run
// when a kill or a power cut ended this one first: a moved image must never
// be left only where the next failure deletes it.
constexpr char kMovedRecord[] = ".OvriUpgrade.moved";
// What a run that ended well staged is final: it is recorded in the same
// form (with no path for what was made on the volume rather than moved), so
// that a later run that fails leaves it, and one that stages the same name
// gives a moved file back to its patch instead of deleting it.
constexpr char kFinalRecord[] = ".OvriUpgrade.final";

std::string MovedRecordPath()
{
    return std::string(gVolumePath) + "/" + kMovedRecord;
}

std::string FinalRecordPath()
{
    return std::string(gVolumePath) + "/" + kFinalRecord;
}

bool IsStagedName(const std::string &name, bool fMadeToo)
{
    for (const StagedItem &item : kStagedItems) {
        if ((fMadeToo || item.source != nullptr) && name == item.staged) {
            return true;
        }
    }
    return false;
}

// A record counts only as root's own regular file, and only its lines that
// name a staged file and an absolute path (or, in the record of what is
// final, no path for what was made on the volume).
std::vector<MovedItem> RecordRead(const std::string &path, bool fFinal)
{
    std::vector<MovedItem> items;
    ovri::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || !OLIBCFileIsRootFd(fd.get())) {
        return items;
    }
    ovri::file::LineReader reader(fd.get());
    while (reader.next() == 1) {
        std::string line(reader.line(), reader.size());
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        size_t tab = line.find('\t');
        if (tab == std::string::npos || !IsStagedName(line.substr(0, tab), fFinal) ||
            !(line.compare(tab + 1, 1, "/") == 0 || (fFinal && tab + 1 == line.size()))) {
            continue;
        }
        items.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return items;
}

// Puts a record on disk as a whole, or removes it when nothing is left in
// it: true when the volume holds what the items say.
bool RecordWrite(const std::string &path, const std::vector<MovedItem> &items)
{
    if (items.empty()) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            return false;
        }
        return ovri::file::SyncParentDir(path.c_str());
    }
    std::string text;
    for (const MovedItem &item : items) {
        text += item.staged + "\t" + item.from + "\n";
    }
    struct stat st = {};
    st.st_mode = S_IFREG | 0600;
    ovri::file::TempFile tmp;
    return tmp.create(path.c_str()) == 0 && ovri::file::WriteAll(tmp.fd(), text.data(), text.size()) &&
           tmp.commit(path.c_str(), st) == 0;
}

// The staged names this run has filled itself: a failure takes back only
// these (and what a dead run left), never what an earlier run made final.
std::vector<std::string> &StagedHere()
{
    static std::vector<std::string> names;
    return names;
}

}  // namespace

namespace ovri::stage {

// "%s/%s" in kPathSize bytes; a path that does not fit is refused rather
// than cut into another file's name.
bool JoinPath(char (&out)[kPathSize], const char *dir, const char *name)
{
    int n = snprintf(out, sizeof(out), "%s/%s", dir, name);
    return n >= 0 && static_cast<size_t>(n) < sizeof(out);
}

// A move as "mv -f" makes it: a rename on one file system; across file
// systems mv itself copies and then removes the source. The wait status of
// the move as the command's: 0, mv's failure code 1 for a move that failed
// here, or -1 when mv could not be run to its end.
int Move(const char *from, const char *to)
{
    constexpr int kMvFailed = W_EXITCODE(1, 0);
    if (rename(from, to) == 0) {
        return 0;
    }
    if (errno != EXDEV) {
        return kMvFailed;
    }
    // mv would put the source inside an existing folder instead of in its
    // place.
    struct stat st;
    if (lstat(to, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return kMvFailed;
    }
    const int code = OLIBCProcExecl(OVRI_TOOL_MV, OLIBC_FORK_TOOL_IN_CWD, "-f", "--", from, to, nullptr);
    return UPDTToolWaitStatus(code);
}

std::vector<MovedItem> MovedRead()
{
    return RecordRead(MovedRecordPath(), false);
}

std::vector<MovedItem> FinalRead()
{
    return RecordRead(FinalRecordPath(), true);
}

bool IsFinal(const std::string &staged)
{
    const std::vector<MovedItem> finals = FinalRead();
    return std::any_of(finals.begin(), finals.end(), [&](const MovedItem &m) { return m.staged == staged; });
}

bool MovedWrite(const std::vector<MovedItem> &items)
{
    return RecordWrite(MovedRecordPath(), items);
}

// A staged name is about to be filled by this run: an earlier run's final
// item under it is gone from the volume by now.
void StagedByThisRun(const char *staged)
{
    if (std::find(StagedHere().begin(), StagedHere().end(), staged) == StagedHere().end()) {
        StagedHere().push_back(staged);
    }
    std::vector<MovedItem> finals = FinalRead();
    if (std::erase_if(finals, [&](const MovedItem &m) { return m.staged == staged; }) > 0) {
        RecordWrite(FinalRecordPath(), finals);
    }
}

bool IsStagedHere(const char *staged)
{
    return std::find(StagedHere().begin(), StagedHere().end(), staged) != StagedHere().end();
}

// Records a move before it is made: false when the record could not be
// written, and the move must then not be made.
bool RecordMove(const char *staged, const char *from)
{
    std::vector<MovedItem> items = MovedRead();
    std::erase_if(items, [&](const MovedItem &m) { return m.staged == staged; });
    items.push_back({staged, from});
    if (!MovedWrite(items)) {
        LOGE("fail to record the move of %s in %s", from, MovedRecordPath().c_str());
        return false;
    }
    return true;
}

// The record names the staged item as moved out of a patch directory that
// has not got it back: it is that patch's only copy.
bool OnlyCopy(const char *staged)
{
    for (const MovedItem &m : MovedRead()) {
        if (m.staged == staged && access(m.from.c_str(), F_OK) != 0) {
            return true;
        }
    }
    return false;
}

// A patch directory that is still there and has not got the file again:
// the one place a final staged file can go back to.
bool PatchLacks(const std::string &from)
{
    const std::string dir = from.substr(0, from.rfind('/'));
    struct stat st;
    return access(from.c_str(), F_OK) != 0 && !dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves a staged file back into the patch when it was moved from there and
// the patch has not got it again. true when it is back, or kept on the
// volume because it could not be moved (it is the only copy); false when
// it is not the patch's to get back.
bool GiveBack(const MovedItem &item, const char *path, bool *pfKeepRecord)
{
    *pfKeepRecord = false;
    if (access(item.from.c_str(), F_OK) == 0) {
        return false;
    }
    if (Move(path, item.from.c_str()) != 0) {
        LOGE("move %s back to %s fail [%m]", path, item.from.c_str());
        *pfKeepRecord = true;
    }
    return true;
}

}  // namespace ovri::stage

void UPDTStagedMovesGiveBack(void)
{
    // The volume's list and the records are rewritten through temporary
    // files beside them, which a run that died there left.
    static const char *const kRewritten[] = {kList, kMovedRecord, kFinalRecord, nullptr};
    UPDTTempLeftoversRemove(gVolumePath, kRewritten);
    std::vector<MovedItem> kept;
    for (const MovedItem &item : MovedRead()) {
        char path[kPathSize];
        // A final item stays where its run put it.
        if (!JoinPath(path, gVolumePath, item.staged.c_str()) || access(path, F_OK) != 0 ||
            IsFinal(item.staged)) {
            continue;
        }
        LOGE("give %s back to %s: the run that moved it did not end", path, item.from.c_str());
        bool fKeepRecord = false;
        GiveBack(item, path, &fKeepRecord);
        if (fKeepRecord) {
            kept.push_back(item);
        }
    }
    MovedWrite(kept);
}

void UPDTStagedMovesKeep(void)
{
    // The earlier runs' final items that still stand and that this run did
    // not replace, and this run's own; on the disk before the record of the
    // moves, which would otherwise have them given back, goes.
    std::vector<MovedItem> finals;
    for (const MovedItem &m : FinalRead()) {
        char path[kPathSize];
        if (!IsStagedHere(m.staged.c_str()) && JoinPath(path, gVolumePath, m.staged.c_str()) &&
            access(path, F_OK) == 0) {
            finals.push_back(m);
        }
    }
    const std::vector<MovedItem> moved = MovedRead();
    for (const std::string &staged : StagedHere()) {
        char path[kPathSize];
        if (!JoinPath(path, gVolumePath, staged.c_str()) || access(path, F_OK) != 0) {
            continue;
        }
        auto it = std::find_if(moved.begin(), moved.end(), [&](const MovedItem &m) { return m.staged == staged; });
        finals.push_back({staged, it != moved.end() ? it->from : std::string()});
    }
    if (!RecordWrite(FinalRecordPath(), finals)) {
        LOGE("fail to record the staged files as final in %s", FinalRecordPath().c_str());
    }
    MovedWrite({});
}
