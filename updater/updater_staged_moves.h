// The crash recovery of the staging: what a staging moves out of a patch
// directory is recorded on the volume before it moves, and what a run that
// ended well staged is recorded as final, so that a failed run, or the next
// run after a kill or a power cut, gives back what is a patch's and leaves
// what is final.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// At the start of a run: gives back to their patch directories the files a
// run that did not end moved onto gVolumePath, as its record there says.
void UPDTStagedMovesGiveBack(void);

// At the end of a successful run: what it staged is final, recorded as such
// on gVolumePath, and the record of its moves is removed.
void UPDTStagedMovesKeep(void);

// What the staging and its records share.
namespace ovri::stage {

inline constexpr char kImage[] = "hda1.tgz";
inline constexpr char kStagedTar[] = "OvriUpgrade.tar";
inline constexpr char kStagedTgz[] = "OvriUpgrade.tar.gz";

inline constexpr size_t kPathSize = 4096;

// What the staging can leave on the volume, in the order of removal; the
// last three are the package archives in the order they are moved.
struct StagedItem {
    const char *source;  // name in the patch directory; null for what is made on the volume
    const char *staged;  // name on the volume
    bool fFolder;
};
inline constexpr StagedItem kStagedItems[] = {
    {nullptr, kStagedTar, false},
    {kImage, kStagedTgz, false},
    {"packages", "OvriUpgradePackages", true},
    {"indexdb.txz", "OvriUpgradeIndexdb.txz", false},
    {"ovrihdpack_img.txz", "OvriUpgradeOvrihdpackImg.txz", false},
};
inline constexpr size_t kItemCount = sizeof(kStagedItems) / sizeof(kStagedItems[0]);
inline constexpr size_t kMovedImage = 1;
inline constexpr size_t kFirstArchive = 2;

// "%s/%s" in kPathSize bytes; a path that does not fit is refused rather
// than cut into another file's name.
bool JoinPath(char (&out)[kPathSize], const char *dir, const char *name);

// A move as "mv -f" makes it: a rename on one file system; across file
// systems mv itself copies and then removes the source. The wait status of
// the move as the command's: 0, mv's failure code 1 for a move that failed
// here, or -1 when mv could not be run to its end.
int Move(const char *from, const char *to);

// A line of a record.
struct MovedItem {
    std::string staged;  // the name on the volume
    std::string from;    // the path in the patch directory; empty when made on the volume
};

// The record of the moves, and the record of what is final.
std::vector<MovedItem> MovedRead();
std::vector<MovedItem> FinalRead();
bool IsFinal(const std::string &staged);

// Puts the record of the moves on disk as a whole, or removes it when
// nothing is left in it: true when the volume holds what the items say.
bool MovedWrite(const std::vector<MovedItem> &items);

// A staged name is about to be filled by this run: an earlier run's final
// item under it is gone from the volume by now.
void StagedByThisRun(const char *staged);

// The staged name was filled by this run.
bool IsStagedHere(const char *staged);

// Records a move before it is made: false when the record could not be
// written, and the move must then not be made.
bool RecordMove(const char *staged, const char *from);

// The record names the staged item as moved out of a patch directory that
// has not got it back: it is that patch's only copy.
bool OnlyCopy(const char *staged);

// A patch directory that is still there and has not got the file again:
// the one place a final staged file can go back to.
bool PatchLacks(const std::string &from);

// Moves a staged file back into the patch when it was moved from there and
// the patch has not got it again. true when it is back, or kept on the
// volume because it could not be moved (it is the only copy); false when
// it is not the patch's to get back.
bool GiveBack(const MovedItem &item, const char *path, bool *pfKeepRecord);

}  // namespace ovri::stage
