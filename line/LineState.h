// The serial line state as one record (the layout the serial component was written
// against), and its mapping onto termios. Kept apart from the device so the mapping can be
// checked on the computed values: a pseudo-terminal forces CS8 and no parity, so those never
// read back there.
#pragma once

#include <cstdint>

#include <termios.h>

namespace platform {

// Bits of TLineState::Flags.
inline constexpr std::uint32_t fBinary = 0x0001;
inline constexpr std::uint32_t fParity = 0x0002;
inline constexpr std::uint32_t fOutxCtsFlow = 0x0004;
inline constexpr std::uint32_t fOutxDsrFlow = 0x0008;
inline constexpr std::uint32_t fDtrControlMask = 0x0030;
inline constexpr std::uint32_t fDsrSensitivity = 0x0040;
inline constexpr std::uint32_t fTXContinueOnXoff = 0x0080;
inline constexpr std::uint32_t fOutX = 0x0100;
inline constexpr std::uint32_t fInX = 0x0200;
inline constexpr std::uint32_t fErrorChar = 0x0400;
inline constexpr std::uint32_t fNull = 0x0800;
inline constexpr std::uint32_t fRtsControlMask = 0x3000;
inline constexpr std::uint32_t fAbortOnError = 0x4000;

// Values of the two control fields, already in place.
inline constexpr std::uint32_t DTR_CONTROL_DISABLE = 0x0000;
inline constexpr std::uint32_t DTR_CONTROL_ENABLE = 0x0010;
inline constexpr std::uint32_t DTR_CONTROL_HANDSHAKE = 0x0020;
inline constexpr std::uint32_t RTS_CONTROL_DISABLE = 0x0000;
inline constexpr std::uint32_t RTS_CONTROL_ENABLE = 0x1000;
inline constexpr std::uint32_t RTS_CONTROL_HANDSHAKE = 0x2000;
inline constexpr std::uint32_t RTS_CONTROL_TOGGLE = 0x3000;

// Parity and stop-bit codes of the record.
inline constexpr std::uint8_t NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3,
                              SPACEPARITY = 4;
inline constexpr std::uint8_t ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

struct TLineState {
    std::uint32_t BaudRate = 9600;
    std::uint32_t Flags = fBinary | DTR_CONTROL_ENABLE | RTS_CONTROL_ENABLE;
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = NOPARITY;
    std::uint8_t StopBits = ONESTOPBIT;
    std::uint8_t XonChar = 0x11;
    std::uint8_t XoffChar = 0x13;
    std::uint8_t ErrorChar = 0;
    std::uint8_t EofChar = 0;
    std::uint8_t EvtChar = 0;

    bool operator==(const TLineState&) const = default;
};

// What a record asks of the modem lines beside the termios flags.
struct TLineMapping {
    bool Accepted = false;
    int ModemSet = 0;   // TIOCM_ bits to raise
    int ModemClear = 0; // TIOCM_ bits to drop
};

// Puts the record's framing, parity, stop bits and flow control into tio (raw mode, CLOCAL,
// CREAD), leaving the speed to the caller. Refuses, leaving tio as it was, what the host
// cannot do: 1.5 stop bits, data bits outside 5..8, an unknown parity, DTR/DSR handshake,
// RTS toggling and a rate of 0 (which would hang the line up).
TLineMapping MapLineState(const TLineState& state, termios& tio);

// The record that a port's termios and speed describe, for a port that was just opened.
TLineState LineStateFromTermios(const termios& tio, std::uint32_t speed);

// The termios flags MapLineState sets, compared after a set to see what the driver took.
bool SameLineFlags(const termios& wanted, const termios& got);

} // namespace platform
