/*
 * Opens a serial device as a raw line held by one process, gives it back, and creates
 * pseudo-terminal pairs. Opening reads the current termios, takes the lock, maps the wanted
 * framing onto what was read, then writes framing and exact speed in two steps. System call
 * failures become exceptions whose text comes from errno, so each cleanup path must keep errno
 * until that text is built.
 */
#include "tools/PocketLine.h"

#include "line/DeviceLock.h"
#include "line/Termios2.h"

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

} // namespace

bool LineTermios(const TLineSettings& settings, termios& tio) {
    line::TLineState state;
    state.BaudRate = settings.baud;
    state.ByteSize = settings.dataBits;
    state.Parity = settings.parity;
    state.StopBits = line::ONESTOPBIT;
    state.Dtr = line::TDtrControl::On;
    state.Rts = line::TRtsControl::On;
    return line::MapLineState(state, tio).Accepted;
}

// The position in the table is the code returned, so "even" gives 2; reordering the names would
// change the parity put on the line. Case counts.
std::optional<std::uint8_t> ParityCode(const std::string& name) {
    static const char* const names[] = {"none", "odd", "even", "mark", "space"};
    for (std::uint8_t code = 0; code < 5; ++code)
        if (name == names[code])
            return code;
    return std::nullopt;
}

int OpenLine(const std::string& device, const TLineSettings& settings) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY) // held with TIOCEXCL
        throw std::runtime_error(device + " is " +
                                 line::DescribeHolders(line::DeviceHolders(device)));
    if (fd < 0)
        throw Failure("open " + device);
    auto fail = [&](const std::string& what) {
        // The text is built before close, which may overwrite errno.
        const auto error = Failure(what + " " + device);
        ::close(fd);
        return error;
    };
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        throw fail("tcgetattr");
    // Before anything of the line is changed: the holder's settings stay as they are.
    if (line::LockDevice(fd) != 0) {
        if (errno != EBUSY)
            throw fail("lock");
        ::close(fd);
        throw std::runtime_error(device + " is " +
                                 line::DescribeHolders(line::DeviceHolders(device)));
    }
    auto failLocked = [&](const std::string& what) {
        // UnlockDevice may change errno, and fail reads it only afterwards.
        const int error = errno;
        line::UnlockDevice(fd);
        errno = error;
        return fail(what);
    };
    if (!LineTermios(settings, tio)) {
        // Nothing has been written to the device yet. The different exception type lets a caller
        // tell bad settings from a device failure.
        line::UnlockDevice(fd);
        ::close(fd);
        throw std::invalid_argument("no such line framing");
    }
    // A rate set exactly before reads back as one the C library cannot set again: the
    // framing goes in with a standard rate, the exact one right after.
    ::cfsetspeed(&tio, B9600);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        throw failLocked("tcsetattr");
    if (line::SetExactSpeed(fd, settings.baud) != 0)
        throw failLocked("cannot set " + std::to_string(settings.baud) + " bit/s on");
    return fd;
}

void CloseLine(int fd) {
    // Unlocking needs the descriptor still open, so it comes first.
    line::UnlockDevice(fd);
    ::close(fd);
}

TPseudoTerminal::TPseudoTerminal() {
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0)
        throw Failure("posix_openpt");
    char name[128];
    if (::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0 ||
        ::ptsname_r(FMaster, name, sizeof name) != 0) {
        // A constructor that throws gets no destructor call, so the master is closed here, after
        // errno has been read.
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
