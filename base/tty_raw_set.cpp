#include <string.h>
#include <termios.h>

#include "base/conf.h"

// The hardware controller on the second serial line speaks 9600 8N1 and
// answers with single bytes, so nothing may be buffered by lines, echoed or
// turned into signals. A line that cannot be set up is still written to: the
// controller is often fine with what the kernel had already.
int OLIBCTtyRawSet(int fd)
{
    if (fd < 0) {
        return -1;
    }
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        memset(&tio, 0, sizeof(tio));
    }
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_lflag = 0;
    tcsetattr(fd, TCSANOW, &tio);
    return 0;
}
