// Readers of the updater's log forms for the tests (no std::regex: its
// code trips the compiler's uninitialised-use warning under the sanitizers).
#pragma once

#include <ctype.h>

#include <string>

namespace logmatch {

// Matches text against a shape where '#' stands for one or more digits;
// on a match, *rest gets what follows the shape.
inline bool Shape(const std::string &text, const std::string &shape, std::string *rest)
{
    size_t t = 0;
    for (char s : shape) {
        if (s == '#') {
            size_t start = t;
            while (t < text.size() && isdigit(static_cast<unsigned char>(text[t]))) {
                ++t;
            }
            if (t == start) {
                return false;
            }
        } else if (t >= text.size() || text[t++] != s) {
            return false;
        }
    }
    *rest = text.substr(t);
    return true;
}

// "<YYYY>/<MM>/<DD> <hh>:<mm>:<ss>\t<text>": the text of an update-log line.
inline bool UpdateLogText(const std::string &line, std::string *text)
{
    static const char kShape[] = "dddd/dd/dd dd:dd:dd\t";
    if (line.size() < sizeof(kShape) - 1) {
        return false;
    }
    for (size_t i = 0; i + 1 < sizeof(kShape); ++i) {
        bool ok = kShape[i] == 'd' ? isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == kShape[i];
        if (!ok) {
            return false;
        }
    }
    *text = line.substr(sizeof(kShape) - 1);
    return true;
}

}  // namespace logmatch
