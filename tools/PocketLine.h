// Lines the pocket driver can talk over: a serial device set to raw bytes, or a
// pseudo-terminal pair whose slave a host program opens as its port.
#pragma once

#include "line/LineState.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qevw::pocket {

// The framing of the line; by default qevw's own (9600 bit/s, 8 data bits, odd parity), so
// the two ends agree without either being set.
struct TLineSettings {
    std::uint32_t baud = 9600; // any integer rate the driver takes
    std::uint8_t dataBits = 8; // 5..8
    std::uint8_t parity = line::ODDPARITY;
};

// Opens device for reading and writing, raw with one stop bit and no flow control, and
// takes it for this process alone as qevw takes its port (line/DeviceLock.h). Throws
// std::runtime_error with the failing call's reason; a device in use names its holder.
int OpenLine(const std::string& device, const TLineSettings& settings = {});
// Gives the device back and closes it.
void CloseLine(int fd);
// tio made raw with the settings' framing (the speed is set apart); false, tio unchanged,
// for data bits outside 5..8 or an unknown parity.
bool LineTermios(const TLineSettings& settings, termios& tio);
// "none", "odd", "even", "mark", "space": the parity code, or none for another text.
std::optional<std::uint8_t> ParityCode(const std::string& name);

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
