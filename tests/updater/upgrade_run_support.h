// What the tests of complete upgrade runs share: the progress record as the
// user interface reads it, the system log for a failed expectation's
// message, and the list and the set an install leaves on the second boot
// partition.
#pragma once

#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/sample_patch.h"
#include "tests/support/log_match.h"

namespace upgraderun {

// The record at the start of the progress file, as the user interface
// reads it: the blanks that pad it carry nothing.
inline std::string Record(const std::string &raw)
{
    size_t end = raw.find_last_not_of(' ');
    std::string text = end == std::string::npos ? "" : raw.substr(0, end + 1);
    size_t colon = text.rfind(':');
    return colon == std::string::npos ? text : text.substr(0, colon);
}

// The whole system log, for the message of a failed expectation.
inline std::string LogText(sandbox::Appliance &a)
{
    std::string text;
    for (const sandbox::SyslogLine &l : a.syslog()) {
        text += l.ident + ": " + l.text + "\n";
    }
    return text;
}

// The second boot partition's checksum list after a complete install of a
// sample patch: the patch's lines of exactly the images, in the table's order.
inline std::string MergedBootList(const std::string &patchChecksumList)
{
    std::string merged;
    for (const char *image : {" zImage ", " rd.gz ", " grub_cksum.ovri "}) {
        for (const std::string &line : logmatch::Lines(patchChecksumList)) {
            if (line.find(image) != std::string::npos) {
                merged += line + "\n";
            }
        }
    }
    return merged;
}

// The second boot partition after a complete install of the patch.
inline std::vector<sandbox::DeviceFile> NewBootSet(sandbox::Appliance &a, const sandbox::SamplePatch &p)
{
    return {
        {"/checksum.ovri", MergedBootList(p.checksumList)},
        {"/grub_cksum.ovri", a.readFile(p.dir + "/grub_cksum.ovri")},
        {"/rd.gz", a.readFile(p.dir + "/rd.gz")},
        {"/zImage", a.readFile(p.dir + "/zImage")},
    };
}

}  // namespace upgraderun
