// The serial line's settings as one typed record, the one check of it that every device
// makes, and its mapping onto termios. Kept apart from the device so the mapping can be
// checked on the computed values: a pseudo-terminal forces CS8 and no parity, so those never
// read back there.
#pragma once

#include <cstdint>

#include <termios.h>

namespace line {

// Parity and stop-bit codes of the record.
inline constexpr std::uint8_t NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3,
                              SPACEPARITY = 4;
inline constexpr std::uint8_t ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

// How the DTR and RTS lines are driven.
enum class TDtrControl : std::uint8_t { Off, On, Handshake };
enum class TRtsControl : std::uint8_t { Off, On, Handshake, Toggle };

struct TLineState {
    std::uint32_t BaudRate = 9600;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = NOPARITY;
    std::uint8_t StopBits = ONESTOPBIT;
    // Flow control.
    bool CtsOutFlow = false;     // output waits for CTS
    bool DsrOutFlow = false;     // output waits for DSR
    bool DsrSensitivity = false; // input ignored while DSR is low
    bool XonXoffOut = false;     // output obeys XOFF/XON from the far end
    bool XonXoffIn = false;      // input sends XOFF/XON when the queue fills/drains
    TDtrControl Dtr = TDtrControl::On;
    TRtsControl Rts = TRtsControl::On;
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    std::uint8_t XonChar = 0x11;
    std::uint8_t XoffChar = 0x13;
    std::uint8_t ErrorChar = 0;
    std::uint8_t EofChar = 0;
    std::uint8_t EvtChar = 0;

    bool operator==(const TLineState&) const = default;
};

// Why a device refuses a record.
enum class TLineFault : std::uint8_t {
    None,
    Speed,        // a rate of 0 would hang the line up
    DataBits,     // outside 5..8
    Parity,       // an unknown code
    StopBits,     // an unknown code, or 1.5 where the device has no such framing
    DsrHandshake, // DSR flow, DSR sensitivity or DTR handshake: no device drives them
    RtsToggle,    // no device toggles RTS around a send
    MixedFlow,    // hardware and software flow at once where the device allows only one
};

// What a kind of device can do beyond the common part.
struct TLineAbility {
    bool OneAndHalfStopBits = false;
    bool MixedFlow = false;
};

// A local port: termios has no 1.5 stop bits, and CRTSCTS works beside IXON/IXOFF.
inline constexpr TLineAbility kLocalLine{.OneAndHalfStopBits = false, .MixedFlow = true};
// A port behind a network server: it frames 1.5 stop bits, and takes one flow control.
inline constexpr TLineAbility kNetworkLine{.OneAndHalfStopBits = true, .MixedFlow = false};

// The one check of a record, for a device with the given abilities.
TLineFault CheckLineState(const TLineState& state, const TLineAbility& ability);

// Either half of CRTSCTS asks for it: CTS gating our output, or RTS as the handshake.
inline bool HardwareFlow(const TLineState& state) {
    return state.CtsOutFlow || state.Rts == TRtsControl::Handshake;
}
inline bool SoftwareFlow(const TLineState& state) {
    return state.XonXoffOut || state.XonXoffIn;
}

// What a record asks of the modem lines beside the termios flags.
struct TLineMapping {
    bool Accepted = false;
    int ModemSet = 0;   // TIOCM_ bits to raise
    int ModemClear = 0; // TIOCM_ bits to drop
};

// Puts the record's framing, parity, stop bits and flow control into tio (raw mode, CLOCAL,
// CREAD), leaving the speed to the caller. Refuses, leaving tio as it was, what
// CheckLineState refuses for a local line.
TLineMapping MapLineState(const TLineState& state, termios& tio);

// The record that a port's termios and speed describe, for a port that was just opened.
TLineState LineStateFromTermios(const termios& tio, std::uint32_t speed);

// The termios flags MapLineState sets, compared after a set to see what the driver took.
bool SameLineFlags(const termios& wanted, const termios& got);

} // namespace line
