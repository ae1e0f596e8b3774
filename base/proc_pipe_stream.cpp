/*
 * Closing goes through OLIBCProcPclose, which waits for the program; the owner is emptied before
 * closing, so a second close returns 0.
 */
#include "base/proc.h"
#include "base/proc_owner.h"

ovri::proc::PipeStream &ovri::proc::PipeStream::operator=(PipeStream &&o) noexcept
{
    if (this != &o) {
        close();
        fp_ = std::exchange(o.fp_, nullptr);
    }
    return *this;
}

ovri::proc::PipeStream::~PipeStream()
{
    close();
}

int ovri::proc::PipeStream::close()
{
    FILE *fp = std::exchange(fp_, nullptr);
    return fp != nullptr ? OLIBCProcPclose(fp) : 0;
}
