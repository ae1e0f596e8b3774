// Copies of whole files onto the boot partitions and the volume, and the
// temporary files such copies leave when a run dies half way.
#pragma once

// Puts a copy of the regular file szSource in place as szTarget in one
// step: the data is written to a temporary file beside the target, synced
// and renamed over it, so the target is either as it was or a whole copy,
// never a part of one. The copy takes the source's mode. 0, or -1 (also
// when the source is not a regular file).
int UPDTFileCopyWhole(const char *szSource, const char *szTarget);

// Whether the path names a regular file, links followed; never opens it, so
// a FIFO or a device in its place cannot make the caller wait.
bool UPDTIsRegularFile(const char *szPath);

// Removes from the folder szDir the temporary files that a run stopped
// between a file's creation and its rename left beside any of the named
// files (rgszNames, ended by a null): root's regular files named as a
// whole copy's temporary file is. Nothing else in the folder is touched.
void UPDTTempLeftoversRemove(const char *szDir, const char *const *rgszNames);
