#include "updater/updater_checksum_lines.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>

#include "base/file_io.h"
#include "base/unique.h"
#include "updater/updater_file_copy.h"

namespace {

bool ContainsNoCase(const char *text, size_t cbText, const char *name)
{
    auto same = [](char a, char b) {
        return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
    };
    const char *end = text + cbText;
    return std::search(text, end, name, name + strlen(name), same) != end;
}

}  // namespace

int UPDTChecksumLinesSelect(const char *szList, const char *szName, std::string *pLines)
{
    if (szList == nullptr || szName == nullptr || pLines == nullptr) {
        return 2;
    }
    // A FIFO or a device in the list's place would hold the run for ever,
    // and a link would give another file's lines: it is a list that cannot
    // be read.
    ovri::UniqueFd fd(UPDTFileOpenNoLink(szList));
    if (!fd) {
        return 2;
    }
    std::string selected;
    ovri::file::LineReader reader(fd.get());
    int rc;
    while ((rc = reader.next()) == 1) {
        if (!ContainsNoCase(reader.line(), reader.size(), szName)) {
            continue;
        }
        selected.append(reader.line(), reader.size());
        if (selected.back() != '\n') {
            selected.push_back('\n');
        }
    }
    if (rc != 0) {
        return 2;
    }
    if (selected.empty()) {
        return 1;
    }
    pLines->append(selected);
    return 0;
}
