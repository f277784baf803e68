// This file exists to isolate the bits of code which use the kernel termios declarations:
// <asm/termbits.h> and the C library's <termios.h> define the same structures differently
// and cannot meet in one file. Only the kernel's termios2 with BOTHER sets an arbitrary
// integer rate (51200, 250000) exactly.
#include "line/Termios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace line {

int SetExactSpeed(int fd, std::uint32_t rate) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    // Never a C library B-constant here: their values are the library's, not the kernel's.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= static_cast<tcflag_t>(BOTHER | (BOTHER << IBSHIFT));
    t.c_ospeed = rate;
    t.c_ispeed = rate;
    return ioctl(fd, TCSETS2, &t);
}

int GetExactSpeed(int fd, std::uint32_t& rate) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    rate = t.c_ospeed;
    return 0;
}

} // namespace line
