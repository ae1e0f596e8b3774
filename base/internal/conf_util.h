// Pieces the capability questions share.
#pragma once

#include "base/conf.h"

namespace ovri::conf {

// A question asked at most once per process: the first answer stands for
// the rest of the run. The flag is set before the answer is read; that is
// safe because the system asks from one thread.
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
