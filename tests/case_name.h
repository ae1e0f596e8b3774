// Names of parameterised cases that a reader can tell apart and that stay
// the same from build to build, so that ctest can run one case alone.
#pragma once

#include <ctype.h>

#include <string>

namespace testcase {

// The text that tells a case apart, letters and digits kept and the rest
// made '_'. With an index in front, two cases of the same text stay apart.
inline std::string Name(const std::string &text)
{
    std::string name;
    for (char ch : text) {
        name += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name.empty() ? "_" : name;
}

inline std::string Name(size_t index, const std::string &text)
{
    return std::to_string(index) + "_" + Name(text);
}

}  // namespace testcase
