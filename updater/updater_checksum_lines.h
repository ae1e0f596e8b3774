// Selection of a patch file's lines in a checksum list, shared by the
// boot-image install, the factory update and the System-Migration backup.
#pragma once

#include <string>

// Appends to *pLines every line of the list at szList that holds szName,
// compared without regard to letter case, each ended by a newline. The name
// is plain text, not a pattern: "rd.gz" never selects a line of "rd-gz".
// Answers as grep does: 0 lines appended, 1 no line holds the name (nothing
// appended), 2 the list could not be read, or is a link (nothing appended).
int UPDTChecksumLinesSelect(const char *szList, const char *szName, std::string *pLines);
