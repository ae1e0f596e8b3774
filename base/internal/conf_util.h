// Pieces the capability questions share.
#pragma once

#include "base/conf.h"

namespace ovri::conf {

// The model's default settings, as the factory wrote them.
inline constexpr char kInfoPath[] = "/etc.defaults/ovriinfo.conf";

// A question asked at most once per process. The flag is set before the
// answer, as callers have always seen it; the system asks from one thread.
struct Cached {
    bool asked = false;
    int answer = 0;
};

inline int AskKeyOnce(Cached &c, const char *szKey)
{
    if (c.asked) {
        return c.answer;
    }
    c.asked = true;
    c.answer = OLIBCConfKeyIsYes(szKey);
    return c.answer;
}

}  // namespace ovri::conf
