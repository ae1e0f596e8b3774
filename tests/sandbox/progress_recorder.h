// Every record a program in the appliance writes into the progress file, in
// the order written, kept by the preloaded progress recorder
// (tests/sandbox/progress_recorder/): what a poll of the file would miss,
// the records that stand only a moment, and the last one, are all there.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"

namespace sandbox {

// The variables that preload the recorder into a program run in the
// appliance and name the file, inside the appliance, it appends to.
inline std::map<std::string, std::string> progressRecorderEnv(const std::string &recording)
{
    return {{"LD_PRELOAD", kProgressRecorderLib},
            {"OVRI_PROGRESS_RECORDING", recording},
            // The sanitizer runtime wants to come first; the recorder has none.
            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
}

// The records, one per write, without the blanks that pad them; none when
// the program wrote none.
inline std::vector<std::string> recordedProgress(Appliance &a, const std::string &recording)
{
    std::vector<std::string> records;
    if (!a.exists(recording)) {
        return records;
    }
    const std::string text = a.readFile(recording);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(at, end - at);
        const size_t last = line.find_last_not_of(' ');
        records.push_back(last == std::string::npos ? "" : line.substr(0, last + 1));
        at = end + 1;
    }
    return records;
}

}  // namespace sandbox
