#include "base/error.h"

namespace {
// Per thread and allocation-free, so that recording a failure can never fail.
struct ErrorRecord {
    int code = 0;
    const char *file = nullptr;
    int line = 0;
};
thread_local ErrorRecord tRecord;
}  // namespace

void OLIBCErrorSet(int code, const char *file, int line)
{
    tRecord.code = code;
    tRecord.file = file;
    tRecord.line = line;
}

int OLIBCErrorGetCode(void) { return tRecord.code; }
const char *OLIBCErrorGetFile(void) { return tRecord.file; }
int OLIBCErrorGetLine(void) { return tRecord.line; }
