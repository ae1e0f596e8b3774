// What the boot-lock, disk and hardware tests share.
#pragma once

#include <regex>
#include <string>

#include "tests/sandbox/appliance.h"

namespace hwtest {

// True when some line the appliance logged matches the pattern whole; the
// source lines in messages move with the code, so tests match them as \d+.
inline bool LoggedMatching(sandbox::Appliance &a, const std::string &pattern)
{
    const std::regex re(pattern);
    for (const auto &line : a.syslog()) {
        if (std::regex_match(line.text, re)) {
            return true;
        }
    }
    return false;
}

}  // namespace hwtest
