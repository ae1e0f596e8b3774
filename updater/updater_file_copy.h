// Copies of whole files onto the boot partitions and the volume, the
// patch's files taken without following a link, and the temporary files
// such copies leave when a run dies half way.
#pragma once

// Puts a copy of the regular file szSource in place as szTarget in one
// step: the data is written to a temporary file beside the target, synced
// and renamed over it, so the target is either as it was or a whole copy,
// never a part of one. The copy takes the source's mode. 0, or -1 (also
// when the source is not a regular file, or is a link: UPDTFileOpenNoLink).
int UPDTFileCopyWhole(const char *szSource, const char *szTarget);

// Whether the path names a regular file itself, not a link to one; never
// opens it, so a FIFO or a device in its place cannot make the caller wait.
// A link is logged as UPDTPatchLinkRefused logs it.
bool UPDTIsRegularFile(const char *szPath);

// Whether the file or folder the run would take from the patch is a
// symbolic link, which is never followed: it may point at any file of the
// appliance, whose bytes would then be written to the partitions or the
// volume as the patch's. A link is logged with its path (a relative one
// taken in gPatchDir). A trailing '/' does not make the link's target count.
bool UPDTPatchLinkRefused(const char *szPath);

// Opens a file whose bytes are to be read as the patch's: a regular file
// (ovri::file::OpenRegular), and never through a link in its place, which
// is logged as UPDTPatchLinkRefused logs it. The descriptor, or -1.
int UPDTFileOpenNoLink(const char *szPath);

// Removes from the folder szDir the temporary files that a run stopped
// between a file's creation and its rename left beside any of the named
// files (rgszNames, ended by a null): root's regular files named as a
// whole copy's temporary file is. Nothing else in the folder is touched.
void UPDTTempLeftoversRemove(const char *szDir, const char *const *rgszNames);
