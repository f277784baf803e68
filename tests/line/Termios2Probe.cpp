// The kernel's termios declarations clash with the C library's: kept in a file of their own.
#include "tests/line/Termios2Probe.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

std::uint32_t ProbeSpeed(int fd) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed;
}
