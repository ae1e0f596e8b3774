// Capability questions of the default settings file
// "/etc.defaults/ovriinfo.conf", the paths of that file and of the system's
// version record, and the serial-line set-up. Answers are 1
// for yes and 0 for no; the questions never fail and record nothing of
// their own (the settings reader may leave its code in the error record).
#pragma once

// 1 when the key's value is "yes" in any letter case.
int OLIBCConfKeyIsYes(const char *szKey);

// Asked once per process; later calls give the first answer.
int OLIBCConfIsMinibox(void);      // key "minibox"
int OLIBCConfSupportRaid(void);    // key "supportraid"
int OLIBCConfSupportUart2(void);   // key "supportuart2", exactly "yes"
// Marker files under "/tmp" decide before the key "support_dual_head", and
// the answer is left there for later processes.
int OLIBCConfSupportDualHead(void);

namespace ovri::conf {

// The model's default settings, as the factory wrote them.
inline constexpr char kInfoPath[] = "/etc.defaults/ovriinfo.conf";
// The installed system's version record (build, small fix, unique name).
inline constexpr char kVersionPath[] = "/etc.defaults/VERSION";

}  // namespace ovri::conf

// 9600 baud, 8 data bits, no parity, one stop bit, no flow control, no line
// processing. 0, or -1 for a negative descriptor.
int OLIBCTtyRawSet(int fd);
