/*
 * Checks how a TLineState record becomes termios settings and modem-line bits, and how it is read
 * back, without opening a device. MapLineState changes the termios it is handed and returns
 * whether the record was accepted and which modem lines to set or clear; CheckLineState gives the
 * reason for a refusal, separately for local and network lines. The tests start from a cooked
 * terminal whose flags mostly oppose the expected result, so a flag the mapping fails to write
 * shows up. Most are tables in which a row starts from a fresh termios and a fresh record, so rows
 * do not affect one another.
 */
#include "line/LineState.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

namespace {

using namespace line;

// A slave terminal as it starts: cooked, echoing, mapping line ends.
termios Cooked() {
    // Value-initialised, so the fields not assigned below start at zero and two results of this
    // function hold the same flags, which the refused rows of the DataBits test compare.
    termios t{};
    t.c_iflag = ICRNL | IXON | ISTRIP | PARMRK | IMAXBEL | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    // A default record maps to neither CS7 nor PARENB, and CRTSCTS must go when no flow control is
    // asked for, so the mapping has to clear old bits as well as set new ones.
    t.c_cflag = CS7 | PARENB | HUPCL | CRTSCTS;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN | ECHONL;
    // The opposite of the 1 and 0 expected after mapping. With VMIN 1 and VTIME 0 a blocking read
    // waits for at least one byte and has no timer; with these starting values it could return
    // empty after half a second.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
    return t;
}

TEST(LineStateTest, AcceptedStateIsRawWithReceiverOnAndModemControlIgnored) {
    termios t = Cooked();
    TLineState s;
    ASSERT_TRUE(MapLineState(s, t).Accepted);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP | PARMRK | IMAXBEL | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN | ECHONL), 0u);
    // Neither flag is set in the cooked state, so both must be added. CREAD enables the receiver,
    // and CLOCAL keeps a missing carrier from blocking an open or ending the line.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_cflag & HUPCL, HUPCL) << "bits outside the mapping stay the driver's";
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// 4 and 9 are the nearest values outside the accepted range of 5 to 8. They are refused, not
// rounded to a size the driver has.
TEST(LineStateTest, DataBits) {
    const struct {
        std::uint8_t bits;
        bool accepted;
        // Compared for accepted rows only; the 0 in the refused rows is a filler.
        tcflag_t csize;
    } rows[] = {{4, false, 0},  {5, true, CS5}, {6, true, CS6},
                {7, true, CS7}, {8, true, CS8}, {9, false, 0}};
    for (const auto& row : rows) {
        // Widened to int because a stream would print a uint8_t as a character.
        SCOPED_TRACE(int{row.bits});
        termios t = Cooked();
        TLineState s;
        s.ByteSize = row.bits;
        EXPECT_EQ(MapLineState(s, t).Accepted, row.accepted);
        if (row.accepted) {
            // CSIZE is a field of two bits, not a flag, so the old size must be cleared first. On
            // Linux, ORing CS6 onto the starting CS7 would give CS8, and ORing CS5, which is 0,
            // would leave CS7.
            EXPECT_EQ(t.c_cflag & CSIZE, row.csize);
        } else {
            EXPECT_EQ(t.c_cflag, Cooked().c_cflag) << "a refused record leaves termios alone";
        }
    }
}

// PARENB turns parity on, PARODD selects odd, and CMSPAR makes the parity bit constant: mark with
// PARODD, space without it. The cooked state has PARENB set, so the NOPARITY row passes only if
// the mapping clears it.
TEST(LineStateTest, Parity) {
    const struct {
        std::uint8_t parity;
        bool accepted;
        tcflag_t flags; // of PARENB | PARODD | CMSPAR
    } rows[] = {
        {NOPARITY, true, 0},
        {ODDPARITY, true, PARENB | PARODD},
        {EVENPARITY, true, PARENB},
        {MARKPARITY, true, PARENB | PARODD | CMSPAR},
        {SPACEPARITY, true, PARENB | CMSPAR},
        {5, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int{row.parity});
        termios t = Cooked();
        TLineState s;
        s.Parity = row.parity;
        // Asserted, not just expected: the flag checks below mean nothing when the verdict is
        // already wrong.
        ASSERT_EQ(MapLineState(s, t).Accepted, row.accepted);
        if (row.accepted) {
            EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), row.flags);
            EXPECT_EQ(t.c_iflag & INPCK, 0u) << "bad-parity bytes pass as they came";
        }
    }
}

// termios has a single bit here, one stop bit or two, so 1.5 has no counterpart and is refused
// instead of being turned into a neighbour.
TEST(LineStateTest, StopBits) {
    const struct {
        std::uint8_t stop;
        bool accepted;
        tcflag_t cstopb;
    } rows[] = {{ONESTOPBIT, true, 0},
                {ONE5STOPBITS, false, 0},
                {TWOSTOPBITS, true, CSTOPB},
                {3, false, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int{row.stop});
        termios t = Cooked();
        TLineState s;
        s.StopBits = row.stop;
        ASSERT_EQ(MapLineState(s, t).Accepted, row.accepted);
        if (row.accepted) {
            EXPECT_EQ(t.c_cflag & CSTOPB, row.cstopb);
        }
    }
}

TEST(LineStateTest, FlowControlFlags) {
    using D = TDtrControl;
    using R = TRtsControl;
    // CRTSCTS is one flag for both directions, so CTS output flow sets it whether RTS is on
    // Handshake or merely On. The difference shows in the modem bits: with Handshake the driver
    // moves RTS, so it is neither set nor cleared, while with On it is raised along with DTR.
    const struct {
        const char* name;
        bool cts, dsr, dsrSensitivity, xonOut, xonIn;
        TDtrControl dtr;
        TRtsControl rts;
        bool accepted;
        tcflag_t crtscts;
        tcflag_t ixonoff;
        // TIOCM bits to raise and to drop after the termios is applied. A line may be in neither,
        // as RTS is under handshake, but no row has one in both.
        int modemSet, modemClear;
    } rows[] = {
        {"none, lines on", false, false, false, false, false, D::On, R::On, true, 0, 0,
         TIOCM_DTR | TIOCM_RTS, 0},
        {"rts/cts", true, false, false, false, false, D::On, R::Handshake, true, CRTSCTS, 0,
         TIOCM_DTR, 0},
        {"cts output only", true, false, false, false, false, D::On, R::On, true, CRTSCTS, 0,
         TIOCM_DTR | TIOCM_RTS, 0},
        {"xon/xoff", false, false, false, true, true, D::On, R::On, true, 0, IXON | IXOFF,
         TIOCM_DTR | TIOCM_RTS, 0},
        {"xon output only", false, false, false, true, false, D::On, R::Off, true, 0, IXON,
         TIOCM_DTR, TIOCM_RTS},
        {"lines off", false, false, false, false, false, D::Off, R::Off, true, 0, 0, 0,
         TIOCM_DTR | TIOCM_RTS},
        {"dsr output flow", false, true, false, false, false, D::On, R::Off, false, 0, 0, 0, 0},
        {"dtr handshake", false, false, false, false, false, D::Handshake, R::Off, false, 0, 0, 0,
         0},
        {"dsr sensitivity", false, false, true, false, false, D::On, R::Off, false, 0, 0, 0, 0},
        {"rts toggle", false, false, false, false, false, D::On, R::Toggle, false, 0, 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        termios t = Cooked();
        TLineState s;
        s.CtsOutFlow = row.cts;
        s.DsrOutFlow = row.dsr;
        s.DsrSensitivity = row.dsrSensitivity;
        s.XonXoffOut = row.xonOut;
        s.XonXoffIn = row.xonIn;
        s.Dtr = row.dtr;
        s.Rts = row.rts;
        // Given in every row, because VSTART and VSTOP are checked even where XON/XOFF is off: the
        // characters are mapped regardless of the flow control chosen.
        s.XonChar = 0x11;
        s.XoffChar = 0x13;
        const TLineMapping m = MapLineState(s, t);
        ASSERT_EQ(m.Accepted, row.accepted);
        if (!row.accepted)
            continue;
        EXPECT_EQ(t.c_cflag & CRTSCTS, row.crtscts);
        // IXANY is in the mask although no row asks for it, so output must not be restarted by an
        // arbitrary character. IXON is set in the cooked state and has to be cleared in the rows
        // that expect 0.
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), row.ixonoff);
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        EXPECT_EQ(m.ModemSet, row.modemSet);
        EXPECT_EQ(m.ModemClear, row.modemClear);
    }
}

// The one check both kinds of device make, with the verdicts each gave before: a local port
// has no 1.5 stop bits, a network port takes only one flow control at a time.
TEST(LineStateTest, OneCheckGivesEachDeviceItsVerdict) {
    using F = TLineFault;
    const struct {
        const char* name;
        // A lambda without captures converts to this plain function pointer. It edits a default
        // record, so a row's verdict comes from just the fields it names.
        void (*change)(TLineState&);
        TLineFault local, network;
    } rows[] = {
        {"defaults", [](TLineState&) {}, F::None, F::None},
        {"7/even/2 at 115200",
         [](TLineState& s) {
             s.BaudRate = 115200;
             s.ByteSize = 7;
             s.Parity = EVENPARITY;
             s.StopBits = TWOSTOPBITS;
         },
         F::None, F::None},
        {"5 data bits", [](TLineState& s) { s.ByteSize = 5; }, F::None, F::None},
        {"space parity", [](TLineState& s) { s.Parity = SPACEPARITY; }, F::None, F::None},
        {"rate 0", [](TLineState& s) { s.BaudRate = 0; }, F::Speed, F::Speed},
        {"4 data bits", [](TLineState& s) { s.ByteSize = 4; }, F::DataBits, F::DataBits},
        {"9 data bits", [](TLineState& s) { s.ByteSize = 9; }, F::DataBits, F::DataBits},
        {"unknown parity", [](TLineState& s) { s.Parity = SPACEPARITY + 1; }, F::Parity, F::Parity},
        {"1.5 stop bits", [](TLineState& s) { s.StopBits = ONE5STOPBITS; }, F::StopBits, F::None},
        {"unknown stop bits", [](TLineState& s) { s.StopBits = TWOSTOPBITS + 1; }, F::StopBits,
         F::StopBits},
        {"dsr output flow", [](TLineState& s) { s.DsrOutFlow = true; }, F::DsrHandshake,
         F::DsrHandshake},
        {"dsr sensitivity", [](TLineState& s) { s.DsrSensitivity = true; }, F::DsrHandshake,
         F::DsrHandshake},
        {"dtr handshake", [](TLineState& s) { s.Dtr = TDtrControl::Handshake; }, F::DsrHandshake,
         F::DsrHandshake},
        {"rts toggle", [](TLineState& s) { s.Rts = TRtsControl::Toggle; }, F::RtsToggle,
         F::RtsToggle},
        {"rts/cts",
         [](TLineState& s) {
             // CTS output and RTS input control are both hardware flow control, so the network
             // line counts them as one kind and accepts the pair.
             s.CtsOutFlow = true;
             s.Rts = TRtsControl::Handshake;
         },
         F::None, F::None},
        {"xon/xoff", [](TLineState& s) { s.XonXoffOut = s.XonXoffIn = true; }, F::None, F::None},
        {"rts handshake and xon in",
         [](TLineState& s) {
             // One hardware and one software half are enough for MixedFlow on the network line,
             // even though CTS and XON output are both off. The local port takes the combination,
             // since termios has independent flags for them.
             s.Rts = TRtsControl::Handshake;
             s.XonXoffIn = true;
         },
         F::None, F::MixedFlow},
        {"cts and xon out",
         [](TLineState& s) {
             s.CtsOutFlow = true;
             s.XonXoffOut = true;
         },
         F::None, F::MixedFlow},
        {"lines off",
         [](TLineState& s) {
             s.Dtr = TDtrControl::Off;
             s.Rts = TRtsControl::Off;
         },
         F::None, F::None},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TLineState s;
        row.change(s);
        EXPECT_EQ(CheckLineState(s, kLocalLine), row.local);
        EXPECT_EQ(CheckLineState(s, kNetworkLine), row.network);
        // The local port's mapping follows the same verdict.
        termios t = Cooked();
        EXPECT_EQ(MapLineState(s, t).Accepted, row.local == F::None);
    }
}

// In termios the speed B0 is a request to drop the modem control lines, not a rate, so a zero must
// be stopped before it gets that far.
TEST(LineStateTest, ZeroRateIsRefusedBecauseItWouldHangTheLineUp) {
    termios t = Cooked();
    TLineState s;
    s.BaudRate = 0;
    EXPECT_FALSE(MapLineState(s, t).Accepted);
}

// Covers 4 sizes, 5 parities, 2 stop-bit settings and 3 flow controls, 120 records in all. They
// are limited to what termios can express: CTS flow with RTS merely On, for instance, maps to the
// same CRTSCTS as a full handshake and could not be told from it on the way back.
TEST(LineStateTest, TermiosReadsBackIntoTheSameRecord) {
    for (std::uint8_t bits = 5; bits <= 8; ++bits)
        for (std::uint8_t parity : {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY})
            for (std::uint8_t stop : {ONESTOPBIT, TWOSTOPBITS})
                for (int flow = 0; flow < 3; ++flow) {
                    SCOPED_TRACE(testing::Message() << int{bits} << "/" << int{parity} << "/"
                                                    << int{stop} << "/" << flow);
                    TLineState s;
                    // A rate without a standard B constant. The termios flags do not carry it,
                    // which is why LineStateFromTermios is given the rate as a separate argument.
                    s.BaudRate = 51200;
                    s.ByteSize = bits;
                    s.Parity = parity;
                    s.StopBits = stop;
                    s.Dtr = TDtrControl::On;
                    s.CtsOutFlow = flow == 1; // none, RTS/CTS, XON/XOFF
                    s.Rts = flow == 1 ? TRtsControl::Handshake : TRtsControl::On;
                    s.XonXoffOut = s.XonXoffIn = flow == 2;
                    // Not the usual 0x11 and 0x13, so the values read back must come from c_cc and
                    // not from a default.
                    s.XonChar = 0x01;
                    s.XoffChar = 0x02;
                    termios t = Cooked();
                    ASSERT_TRUE(MapLineState(s, t).Accepted);
                    EXPECT_EQ(LineStateFromTermios(t, 51200), s);
                }
}

TEST(LineStateTest, SameLineFlagsSeesEveryMappedDifference) {
    termios want = Cooked();
    // The baseline is a mapped default record: eight bits, no parity, one stop bit and raw. Each
    // row below then makes a real difference from it, in one setting at a time.
    ASSERT_TRUE(MapLineState(TLineState{}, want).Accepted);
    EXPECT_TRUE(SameLineFlags(want, want));
    const struct {
        const char* name;
        void (*change)(termios&);
    } rows[] = {
        {"size", [](termios& t) { t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7; }},
        {"parity", [](termios& t) { t.c_cflag |= PARENB; }},
        {"stop", [](termios& t) { t.c_cflag |= CSTOPB; }},
        {"crtscts", [](termios& t) { t.c_cflag |= CRTSCTS; }},
        {"ixon", [](termios& t) { t.c_iflag |= IXON; }},
        {"echo", [](termios& t) { t.c_lflag |= ECHO; }},
        {"opost", [](termios& t) { t.c_oflag |= OPOST; }},
        {"vstart", [](termios& t) { t.c_cc[VSTART] = 0x01; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, so a change that goes unnoticed cannot be hidden by an
        // earlier one.
        termios got = want;
        row.change(got);
        EXPECT_FALSE(SameLineFlags(want, got));
    }
    termios other = want;
    other.c_cflag |= HUPCL;
    EXPECT_TRUE(SameLineFlags(want, other)) << "flags the mapping leaves alone do not count";
}

} // namespace
