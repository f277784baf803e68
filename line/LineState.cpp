/*
 * Checks a serial line's settings record and turns it into termios flags, and back. MapLineState
 * first runs CheckLineState with the local port's abilities, then works on a copy of the caller's
 * termios, and returns the modem lines to raise or drop apart, as termios has no flags for their
 * levels. LineStateFromTermios goes the other way, and SameLineFlags compares two termios records
 * under the same masks. Nothing here makes a system call or keeps state: the caller applies the
 * result, and the speed with it.
 */
#include "line/LineState.h"

#include <sys/ioctl.h>

namespace line {

namespace {
// The flags MapLineState owns; the rest of the termios record is left to the driver.
constexpr tcflag_t kCflagMask =
    CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | CREAD;
constexpr tcflag_t kIflagMask = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                IXOFF | IXANY | INPCK | IUCLC | IMAXBEL;
// ICANON has to go for VMIN and VTIME to count: in canonical mode the driver hands over whole
// lines instead.
constexpr tcflag_t kLflagMask = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
} // namespace

TLineFault CheckLineState(const TLineState& state, const TLineAbility& ability) {
    if (state.BaudRate == 0)
        return TLineFault::Speed;
    if (state.ByteSize < 5 || state.ByteSize > 8)
        return TLineFault::DataBits;
    // The codes run from 0 to 4 without a gap, so one upper bound catches each unknown one.
    if (state.Parity > SPACEPARITY)
        return TLineFault::Parity;
    if (state.StopBits > TWOSTOPBITS ||
        (state.StopBits == ONE5STOPBITS && !ability.OneAndHalfStopBits))
        return TLineFault::StopBits;
    // A TDtrControl can hold a number beyond its named values, after a cast for instance, hence
    // the range test beside Handshake.
    if (state.DsrOutFlow || state.DsrSensitivity || state.Dtr == TDtrControl::Handshake ||
        state.Dtr > TDtrControl::Handshake)
        return TLineFault::DsrHandshake;
    if (state.Rts == TRtsControl::Toggle || state.Rts > TRtsControl::Toggle)
        return TLineFault::RtsToggle;
    // One half of each kind is enough to count as mixed, such as CtsOutFlow with XonXoffIn.
    if (!ability.MixedFlow && HardwareFlow(state) && SoftwareFlow(state))
        return TLineFault::MixedFlow;
    return TLineFault::None;
}

TLineMapping MapLineState(const TLineState& state, termios& tio) {
    TLineMapping result;
    termios t = tio;

    if (CheckLineState(state, kLocalLine) != TLineFault::None)
        return result;

    // Raw: bytes pass unchanged both ways (no CR/LF mapping, no stripping, no marking).
    t.c_iflag &= ~kIflagMask;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~kLflagMask;
    // CSIZE is a field of several bits, so it is cleared before a size is OR-ed in: CS7 on top of
    // an old CS8 would still read as CS8.
    t.c_cflag &= ~kCflagMask;
    t.c_cflag |= CLOCAL | CREAD;
    // Reads never block in the driver (the device is non-blocking); time-outs are our own.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    switch (state.ByteSize) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    // Only 8 gets here, as the check let through 5 to 8.
    default:
        t.c_cflag |= CS8;
        break;
    }
    // No INPCK: a byte with a bad parity is delivered as it came (the
    // driver still counts the error) instead of being turned into 0x00.
    switch (state.Parity) {
    case NOPARITY:
        break;
    case ODDPARITY:
        t.c_cflag |= PARENB | PARODD;
        break;
    case EVENPARITY:
        t.c_cflag |= PARENB;
        break;
    case MARKPARITY:
        // CMSPAR makes the parity bit constant, and PARODD then picks its level: set for mark,
        // clear for space.
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case SPACEPARITY:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    // ONE5STOPBITS cannot arrive here, because kLocalLine has no such framing and the check
    // refused it.
    if (state.StopBits == TWOSTOPBITS)
        t.c_cflag |= CSTOPB;

    // CRTSCTS works both ways at once: either half asks for it.
    if (HardwareFlow(state))
        t.c_cflag |= CRTSCTS;
    if (state.XonXoffOut)
        t.c_iflag |= IXON;
    if (state.XonXoffIn)
        t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(state.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(state.XoffChar);

    if (state.Dtr == TDtrControl::On)
        result.ModemSet |= TIOCM_DTR;
    else
        result.ModemClear |= TIOCM_DTR;
    // Under Handshake RTS goes into neither set, since CRTSCTS leaves it to the driver: DTR On
    // with RTS Handshake gives ModemSet = TIOCM_DTR and ModemClear = 0.
    if (state.Rts == TRtsControl::On)
        result.ModemSet |= TIOCM_RTS;
    else if (state.Rts == TRtsControl::Off)
        result.ModemClear |= TIOCM_RTS;

    result.Accepted = true;
    tio = t;
    return result;
}

TLineState LineStateFromTermios(const termios& tio, std::uint32_t speed) {
    TLineState s;
    s.BaudRate = speed;
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        s.ByteSize = 5;
        break;
    case CS6:
        s.ByteSize = 6;
        break;
    case CS7:
        s.ByteSize = 7;
        break;
    default:
        s.ByteSize = 8;
        break;
    }
    if ((tio.c_cflag & PARENB) == 0)
        s.Parity = NOPARITY;
    else if ((tio.c_cflag & CMSPAR) != 0)
        s.Parity = (tio.c_cflag & PARODD) != 0 ? MARKPARITY : SPACEPARITY;
    else
        s.Parity = (tio.c_cflag & PARODD) != 0 ? ODDPARITY : EVENPARITY;
    s.StopBits = (tio.c_cflag & CSTOPB) != 0 ? TWOSTOPBITS : ONESTOPBIT;
    s.Dtr = TDtrControl::On;
    // The single flag fills both halves, so a record with CtsOutFlow and Rts On, once mapped,
    // reads back with Rts as Handshake.
    if ((tio.c_cflag & CRTSCTS) != 0) {
        s.CtsOutFlow = true;
        s.Rts = TRtsControl::Handshake;
    } else {
        s.Rts = TRtsControl::On;
    }
    s.XonXoffOut = (tio.c_iflag & IXON) != 0;
    s.XonXoffIn = (tio.c_iflag & IXOFF) != 0;
    s.XonChar = tio.c_cc[VSTART];
    s.XoffChar = tio.c_cc[VSTOP];
    return s;
}

bool SameLineFlags(const termios& wanted, const termios& got) {
    return (wanted.c_cflag & kCflagMask) == (got.c_cflag & kCflagMask) &&
           (wanted.c_iflag & kIflagMask) == (got.c_iflag & kIflagMask) &&
           (wanted.c_lflag & kLflagMask) == (got.c_lflag & kLflagMask) &&
           (wanted.c_oflag & OPOST) == (got.c_oflag & OPOST) &&
           wanted.c_cc[VSTART] == got.c_cc[VSTART] && wanted.c_cc[VSTOP] == got.c_cc[VSTOP];
}

} // namespace line
