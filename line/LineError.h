// Why a line could not be had, as data: each kind of device says what went wrong where it
// happens (with the system's or the library's own words), and the program puts it into the
// user's language in one place.
#pragma once

#include <cstdint>
#include <string>

namespace line {

enum class TLineErrorKind : std::uint8_t {
    None,
    NoDevice,           // the port names no device
    NotFound,           // nothing behind the path
    Permission,         // this user may not open it
    Busy,               // another program holds it
    BadName,            // the path names nothing a line can be made of
    Refused,            // a network line's server turned the connection away
    Unreachable,        // a network line's host cannot be reached
    TimedOut,           // likewise, after waiting
    SessionTerminal,    // the terminal of someone's session: never taken
    PseudoTerminalGone, // a bare /dev/pts/N after its hang-up: who gets the number next is unknown
    OtherDevice,        // what is behind the name now is not the device that was lost
    Other,              // the system's words say what
};

// Which kind of device the line is: the texts differ for a device and a network address.
enum class TLineKind : std::uint8_t { Terminal, Network };

struct TLineError {
    TLineErrorKind Kind = TLineErrorKind::None;
    int SystemError = 0;      // the errno of the call that failed, 0 where none did
    std::string SystemWords;  // the system's words for it (strerror)
    std::string DeviceReason; // a library's own report (a network line's), empty if none
    // For a session's terminal: the session's leader and its program ("bash"), 0 and empty
    // where they cannot be seen.
    int Leader = 0;
    std::string LeaderProgram;
};

} // namespace line
