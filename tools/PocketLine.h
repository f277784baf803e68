// Lines the pocket driver can talk over: a serial device set to raw bytes, or a
// pseudo-terminal pair whose slave a host program opens as its port.
#pragma once

#include <string>

namespace qevw::pocket {

// Opens device for reading and writing, raw 8N1 without flow control at baud (one of the
// standard rates, 50..4000000). Throws std::runtime_error with the failing call's reason.
int OpenLine(const std::string& device, int baud = 9600);

// A pseudo-terminal pair: the driver talks on Master(), a host opens SlavePath().
class TPseudoTerminal {
public:
    TPseudoTerminal();
    ~TPseudoTerminal();
    TPseudoTerminal(const TPseudoTerminal&) = delete;
    TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

    int Master() const noexcept { return FMaster; }
    const std::string& SlavePath() const noexcept { return FSlavePath; }

private:
    int FMaster = -1;
    std::string FSlavePath;
};

} // namespace qevw::pocket
