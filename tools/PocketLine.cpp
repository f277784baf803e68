#include "tools/PocketLine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace qevw::pocket {

namespace {

std::runtime_error Failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

speed_t Speed(int baud) {
    static const struct {
        int baud;
        speed_t speed;
    } rates[] = {{50, B50},           {75, B75},           {110, B110},         {134, B134},
                 {150, B150},         {200, B200},         {300, B300},         {600, B600},
                 {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
                 {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
                 {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
                 {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
                 {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                 {3500000, B3500000}, {4000000, B4000000}};
    for (const auto& rate : rates)
        if (rate.baud == baud)
            return rate.speed;
    throw std::invalid_argument("no standard rate " + std::to_string(baud));
}

} // namespace

int OpenLine(const std::string& device, int baud) {
    const speed_t speed = Speed(baud);
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw Failure("open " + device);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        const auto error = Failure("tcgetattr " + device);
        ::close(fd);
        throw error;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetspeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const auto error = Failure("tcsetattr " + device);
        ::close(fd);
        throw error;
    }
    return fd;
}

TPseudoTerminal::TPseudoTerminal() {
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0)
        throw Failure("posix_openpt");
    char name[128];
    if (::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0 ||
        ::ptsname_r(FMaster, name, sizeof name) != 0) {
        const auto error = Failure("pseudo-terminal");
        ::close(FMaster);
        throw error;
    }
    FSlavePath = name;
}

TPseudoTerminal::~TPseudoTerminal() {
    ::close(FMaster);
}

} // namespace qevw::pocket
