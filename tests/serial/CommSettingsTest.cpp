// The component's settings: defaults, types, exceptions, and how each setting maps onto the
// line state and from there onto termios (checked on the computed values, since a pty keeps
// 8 data bits and no parity whatever it is told).
#include "serial/Comm.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <type_traits>

#include <sys/ioctl.h>

namespace {

using line::TDtrControl;
using line::TLineState;
using line::TRtsControl;

TEST(CommSettingsTest, NewComponentHasTheDefaults) {
    TComm c(nullptr);
    EXPECT_EQ(c.Port(), 1);
    EXPECT_EQ(c.BaudRate(), 9600);
    EXPECT_EQ(c.BaudRateUserDefined(), 9600);
    EXPECT_EQ(c.byteSize(), cbs8);
    EXPECT_EQ(c.ParityBits(), cpbNone);
    EXPECT_EQ(c.StopBits(), csb1);
    EXPECT_EQ(c.FlowControls(), TCommFlowControls{cfcRtsCts});
    EXPECT_EQ(c.InQueueSize(), 4096);
    EXPECT_EQ(c.OutQueueSize(), 4096);
    // With the input queue of 4096 these two limits give XoffLim 4096 - 3072 = 1024 and XonLim
    // 1024; FlowLimits below checks the arithmetic.
    EXPECT_EQ(c.ReceiveNotifySize(), 3072);
    EXPECT_EQ(c.SendNotifySize(), 1024);
    EXPECT_TRUE(c.EventMask().Empty());
    // -1 stands for a closed port, so a component that was never opened looks the same as one that
    // has been closed.
    EXPECT_EQ(c.Handle(), -1);
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(c.Watcher(), nullptr);
    EXPECT_FALSE(c.OnCommEvent());
    EXPECT_FALSE(c.OnCommReceive());
    EXPECT_FALSE(c.OnCommTransmit());
}

TEST(CommSettingsTest, OwnerDestroysTheComponent) {
    auto* owner = new vcl::TComponent(nullptr);
    auto* c = new TComm(owner);
    EXPECT_EQ(c->Owner(), owner);
    EXPECT_EQ(owner->ComponentCount(), 1);
    delete owner; // deletes c too; the sanitizer builds catch a leak or a double free
}

TEST(CommSettingsTest, EnumerationOrdinalsAndWidths) {
    static_assert(sizeof(TCommParityBits) == 1 && sizeof(TCommByteSize) == 1 &&
                  sizeof(TCommStopBits) == 1 && sizeof(TCommFlowControl) == 1 &&
                  sizeof(TCommEvents) == 1);
    // Three flow controls fit the bits of one byte, but the fourteen events need two, which
    // matches the 16-bit masks used below.
    static_assert(sizeof(TCommFlowControls) == 1 && sizeof(TCommEventMask) == 2);
    // The ordinals are more than names: the line state takes the parity ordinal as it is and the
    // byte size as ordinal + 4, so reordering either enumeration would change what the port is
    // given.
    const int parity[] = {cpbNone, cpbOdd, cpbEven, cpbMark, cpbSpace};
    const int size[] = {cbs4, cbs5, cbs6, cbs7, cbs8};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(parity[i], i);
        EXPECT_EQ(size[i], i);
    }
    EXPECT_EQ(csb1, 0);
    EXPECT_EQ(csb15, 1);
    EXPECT_EQ(csb2, 2);
    EXPECT_EQ(cfcDtrDsr, 0);
    EXPECT_EQ(cfcRtsCts, 1);
    EXPECT_EQ(cfcXonXoff, 2);
}

TEST(CommSettingsTest, EventMaskBitsAreThePortsEventBits) {
    const struct {
        TCommEvents member;
        std::uint16_t bit;
    } rows[] = {
        {evRxchar, 0x0001}, {evRxflag, 0x0002}, {evTxempty, 0x0004}, {evCts, 0x0008},
        {svDsr, 0x0010},    {evRlsd, 0x0020},   {evBreak, 0x0040},   {evErr, 0x0080},
        {evRing, 0x0100},   {evPerr, 0x0200},   {evCtss, 0x0400},    {evDsrs, 0x0800},
        {evRlsds, 0x1000},  {evRingte, 0x2000},
    };
    // The rows stand in declaration order, and each bit is 1 shifted left by the ordinal: evRxchar
    // is 0 and gives 0x0001, evRingte is 13 and gives 0x2000. A member inserted in the middle
    // would shift all the bits after it.
    int ordinal = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(ordinal);
        EXPECT_EQ(static_cast<int>(row.member), ordinal++);
        EXPECT_EQ(TCommEventMask{row.member}.ToBits(), row.bit);
        EXPECT_TRUE(TCommEventMask::FromBits(row.bit).Contains(row.member));
    }
    EXPECT_EQ(TCommEventMask{evRxchar}.ToBits(), line::EV_RXCHAR);
    EXPECT_EQ(TCommEventMask{evTxempty}.ToBits(), line::EV_TXEMPTY);
    // Starts as 0x0001 + 0x0004 = 0x0005. Excluding evRxchar leaves 0x0004, and including evErr
    // (0x0080) gives 0x0084.
    TCommEventMask m{evRxchar, evTxempty};
    m.Exclude(evRxchar);
    m.Include(evErr);
    EXPECT_EQ(m.ToBits(), 0x0084);
}

TEST(CommSettingsTest, ExceptionsCarryTheirMessagesAndCodes) {
    EXPECT_STREQ(SCommNotOpen, "通信が開始されていない。");
    EXPECT_STREQ(SCommWriteTooLong, "送信データ長が長すぎる。");
    const ECommOpenError open(-1);
    EXPECT_EQ(open.Message(), "オープンエラー ErrorCode = -1");
    EXPECT_EQ(open.ErrorCode, -1);
    // The second argument goes on a line of its own after the code, and the code itself stays
    // available in ErrorCode. Without it the message has no trailing line break, as the case above
    // shows.
    const ECommOpenError why(-1, "/dev/ttyUSB0: そのようなデバイスはありません");
    EXPECT_EQ(why.Message(),
              "オープンエラー ErrorCode = -1\n/dev/ttyUSB0: そのようなデバイスはありません");
    EXPECT_EQ(why.ErrorCode, -1);
    const ECommReadWriteError rw(1024);
    EXPECT_EQ(rw.Message(), "入出力エラー ErrorCode = 1024");
    EXPECT_EQ(rw.ErrorCode, 1024);
    EXPECT_STREQ(ECommReadWriteError(0).what(), "入出力エラー ErrorCode = 0");
    static_assert(std::is_base_of_v<vcl::Exception, ECommError>);
    static_assert(std::is_base_of_v<ECommError, ECommOpenError>);
    static_assert(std::is_base_of_v<ECommError, ECommReadWriteError>);
}

TEST(CommSettingsTest, FlowControlsIntoTheRecord) {
    using D = line::TDtrControl;
    using R = line::TRtsControl;
    // A record with every flow-control field set the other way, and odd XON/XOFF characters.
    TLineState all;
    // Starting from fields that are all set shows whether a handshake is really cleared. From a
    // default record, a field that ApplyFlowControls forgot to reset could pass unnoticed.
    all.CtsOutFlow = all.DsrOutFlow = all.DsrSensitivity = true;
    all.XonXoffOut = all.XonXoffIn = true;
    all.Dtr = D::Handshake;
    all.Rts = R::Toggle;
    all.XonChar = 0x01;
    all.XoffChar = 0x02;
    const struct {
        TCommFlowControls controls;
        bool fromAll;
        bool cts, dsr, xon;
        TDtrControl dtr;
        TRtsControl rts;
    } rows[] = {
        {{}, false, false, false, false, D::On, R::On},
        {{cfcRtsCts}, false, true, false, false, D::On, R::Handshake},
        {{cfcDtrDsr}, false, false, true, false, D::Handshake, R::On},
        {{cfcXonXoff}, false, false, false, true, D::On, R::On},
        {{cfcDtrDsr, cfcRtsCts, cfcXonXoff}, false, true, true, true, D::Handshake, R::Handshake},
        // Every handshake of the record before goes.
        {{}, true, false, false, false, D::On, R::On},
        {{cfcRtsCts}, true, true, false, false, D::On, R::Handshake},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int{row.controls.ToBits()} << " from all " << row.fromAll);
        TLineState s = row.fromAll ? all : TLineState{};
        // Taken before the call. Further down the flow-control fields are copied into it from the
        // result, so the final comparison of whole records fails if ApplyFlowControls touched any
        // other field, such as the baud rate.
        TLineState kept = s; // what flow control does not own stays
        ApplyFlowControls(s, row.controls);
        EXPECT_EQ(s.CtsOutFlow, row.cts);
        EXPECT_EQ(s.DsrOutFlow, row.dsr);
        // Stays off even with cfcDtrDsr chosen: DSR then holds back output but does not make the
        // port ignore input.
        EXPECT_FALSE(s.DsrSensitivity);
        EXPECT_EQ(s.XonXoffOut, row.xon);
        EXPECT_EQ(s.XonXoffIn, row.xon);
        EXPECT_EQ(s.Dtr, row.dtr);
        EXPECT_EQ(s.Rts, row.rts);
        // The standard XON and XOFF characters are written whatever the controls are, even when
        // XON/XOFF is not among them; the rows starting from all had 0x01 and 0x02 here.
        EXPECT_EQ(s.XonChar, 0x11);
        EXPECT_EQ(s.XoffChar, 0x13);
        kept.CtsOutFlow = s.CtsOutFlow;
        kept.DsrOutFlow = s.DsrOutFlow;
        kept.DsrSensitivity = s.DsrSensitivity;
        kept.XonXoffOut = s.XonXoffOut;
        kept.XonXoffIn = s.XonXoffIn;
        kept.Dtr = s.Dtr;
        kept.Rts = s.Rts;
        kept.XonChar = s.XonChar;
        kept.XoffChar = s.XoffChar;
        EXPECT_EQ(s, kept);
    }
}

// The component's settings as the port would get them: line state, then termios.
struct TMapped {
    TLineState state;
    line::TLineMapping mapping;
    // Zeroed, so a flag found set after Map was put there by MapLineState and not left over from a
    // terminal.
    termios tio{};
};

// Follows the two steps a setting takes on its way to a port, without opening one. The state is
// filled in even if the mapping is refused, so tests can check the state first and look at the
// termios values only when Accepted is true.
TMapped Map(const TComm& c) {
    TMapped m;
    m.state = c.LineStateFor(TLineState{});
    m.mapping = line::MapLineState(m.state, m.tio);
    return m;
}

// A rate of -1 selects the user-defined rate, and any other rate listed here ignores it: {19200,
// 1234} gives 19200, {-1, 4800} gives 4800. The user-defined value has 16 bits, so 250000 can be
// set only through the rate itself.
TEST(CommSettingsTest, BaudRate) {
    const struct {
        std::int32_t rate;
        std::uint16_t userDefined;
        std::uint32_t expected;
    } rows[] = {{-1, 4800, 4800},   {19200, 4800, 19200}, {19200, 1234, 19200},
                {-1, 51200, 51200}, {9600, 0, 9600},      {250000, 9600, 250000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        TComm c(nullptr);
        c.SetBaudRate(row.rate);
        c.SetBaudRateUserDefined(row.userDefined);
        const TMapped m = Map(c);
        EXPECT_EQ(m.state.BaudRate, row.expected);
        EXPECT_TRUE(m.mapping.Accepted);
    }
}

TEST(CommSettingsTest, ByteSize) {
    const struct {
        TCommByteSize size;
        bool accepted;
        tcflag_t csize;
    } rows[] = {{cbs4, false, 0},
                {cbs5, true, CS5},
                {cbs6, true, CS6},
                {cbs7, true, CS7},
                {cbs8, true, CS8}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int{row.size});
        TComm c(nullptr);
        c.SetByteSize(row.size);
        const TMapped m = Map(c);
        // The enumeration starts at four bits: cbs4 is 0 and gives 4, cbs8 is 4 and gives 8. The
        // state takes four bits as asked; it is the mapping that refuses them, since termios has
        // only CS5 to CS8.
        EXPECT_EQ(m.state.ByteSize, row.size + 4);
        ASSERT_EQ(m.mapping.Accepted, row.accepted);
        if (row.accepted) {
            EXPECT_EQ(m.tio.c_cflag & CSIZE, row.csize);
        }
    }
}

TEST(CommSettingsTest, ParityBits) {
    const struct {
        TCommParityBits parity;
        tcflag_t flags;
    } rows[] = {{cpbNone, 0},
                {cpbOdd, PARENB | PARODD},
                {cpbEven, PARENB},
                {cpbMark, PARENB | PARODD | CMSPAR},
                {cpbSpace, PARENB | CMSPAR}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int{row.parity});
        TComm c(nullptr);
        c.SetParityBits(row.parity);
        const TMapped m = Map(c);
        // The parity ordinal goes into the line state unchanged, cpbNone as 0 up to cpbSpace as 4.
        EXPECT_EQ(m.state.Parity, row.parity);
        ASSERT_TRUE(m.mapping.Accepted);
        // Mark and space are odd and even parity with CMSPAR added, so all three flags must be
        // compared together: PARENB and PARODD alone would not tell mark from odd.
        EXPECT_EQ(m.tio.c_cflag & (PARENB | PARODD | CMSPAR), row.flags);
    }
}

TEST(CommSettingsTest, StopBits) {
    const struct {
        TCommStopBits stop;
        bool accepted;
        tcflag_t cstopb;
    } rows[] = {{csb1, true, 0}, {csb15, false, 0}, {csb2, true, CSTOPB}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int{row.stop});
        TComm c(nullptr);
        c.SetStopBits(row.stop);
        const TMapped m = Map(c);
        EXPECT_EQ(m.state.StopBits, row.stop);
        // One and a half stop bits reach the line state but not the port, because termios has a
        // single flag, CSTOPB, that chooses between one and two.
        ASSERT_EQ(m.mapping.Accepted, row.accepted);
        if (row.accepted) {
            EXPECT_EQ(m.tio.c_cflag & CSTOPB, row.cstopb);
        }
    }
}

TEST(CommSettingsTest, FlowControls) {
    const struct {
        TCommFlowControls controls;
        bool accepted;
        tcflag_t crtscts, ixonoff;
    } rows[] = {
        {{}, true, 0, 0},
        {{cfcRtsCts}, true, CRTSCTS, 0},
        {{cfcXonXoff}, true, 0, IXON | IXOFF},
        {{cfcRtsCts, cfcXonXoff}, true, CRTSCTS, IXON | IXOFF},
        {{cfcDtrDsr}, false, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(int{row.controls.ToBits()});
        TComm c(nullptr);
        c.SetFlowControls(row.controls);
        TLineState base;
        base.XonChar = 0x01; // the setting puts the standard characters back
        base.XoffChar = 0x02;
        TMapped m;
        m.state = c.LineStateFor(base);
        m.mapping = line::MapLineState(m.state, m.tio);
        // ApplyFlowControls has its own test above, so it serves here as the reference for what
        // LineStateFor must have done with the same controls.
        TLineState expected = base;
        ApplyFlowControls(expected, row.controls);
        EXPECT_EQ(m.state.CtsOutFlow, expected.CtsOutFlow);
        EXPECT_EQ(m.state.DsrOutFlow, expected.DsrOutFlow);
        EXPECT_EQ(m.state.XonXoffOut, expected.XonXoffOut);
        EXPECT_EQ(m.state.XonXoffIn, expected.XonXoffIn);
        EXPECT_EQ(m.state.Dtr, expected.Dtr);
        EXPECT_EQ(m.state.Rts, expected.Rts);
        EXPECT_EQ(m.state.XonChar, 0x11);
        EXPECT_EQ(m.state.XoffChar, 0x13);
        ASSERT_EQ(m.mapping.Accepted, row.accepted);
        // The DTR/DSR row ends here. Its line state is still checked above, but a refused mapping
        // gives no termios values to compare.
        if (!row.accepted)
            continue;
        EXPECT_EQ(m.tio.c_cflag & CRTSCTS, row.crtscts);
        EXPECT_EQ(m.tio.c_iflag & (IXON | IXOFF), row.ixonoff);
        EXPECT_EQ(m.tio.c_cc[VSTART], 0x11);
        EXPECT_EQ(m.tio.c_cc[VSTOP], 0x13);
        EXPECT_NE(m.mapping.ModemSet & TIOCM_DTR, 0) << "DTR held on";
        // With RTS/CTS chosen the handshake governs RTS, so this test expects it to be held on
        // only in the other rows.
        if (!row.controls.Contains(cfcRtsCts)) {
            EXPECT_NE(m.mapping.ModemSet & TIOCM_RTS, 0) << "RTS held on without handshake";
        }
    }
}

TEST(CommSettingsTest, FlowLimits) {
    const struct {
        std::uint16_t inQueue;
        std::int32_t receiveNotify, sendNotify;
        std::uint16_t xoffLim, xonLim;
    } rows[] = {
        {4096, 3072, 1024, 1024, 1024},
        {4096, 1024, 1024, 3072, 1024},
        {1024, 3072, 0x12345, static_cast<std::uint16_t>(1024 - 3072), 0x2345}, // in 16 bits
    };
    // XoffLim is the input queue size minus the receive-notify size, and XonLim is the send-notify
    // size, both cut to 16 bits. In the last row 1024 - 3072 = -2048 becomes 63488, and 0x12345
    // loses its top digit and becomes 0x2345.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.receiveNotify);
        TComm c(nullptr);
        c.SetInQueueSize(row.inQueue);
        c.SetReceiveNotifySize(row.receiveNotify);
        c.SetSendNotifySize(row.sendNotify);
        const TLineState s = c.LineStateFor(TLineState{});
        EXPECT_EQ(s.XoffLim, row.xoffLim);
        EXPECT_EQ(s.XonLim, row.xonLim);
    }
}

TEST(CommSettingsTest, ThisSystemsInstanceRunsWithoutHandshakeAndWithLinesOn) {
    TComm c(nullptr);
    c.SetFlowControls({});
    c.SetReceiveNotifySize(1024);
    c.SetParityBits(cpbOdd);
    const TMapped m = Map(c);
    ASSERT_TRUE(m.mapping.Accepted);
    EXPECT_EQ(m.state.Dtr, line::TDtrControl::On);
    EXPECT_EQ(m.state.Rts, line::TRtsControl::On);
    EXPECT_FALSE(m.state.CtsOutFlow || m.state.DsrOutFlow || m.state.DsrSensitivity ||
                 m.state.XonXoffOut || m.state.XonXoffIn);
    EXPECT_EQ(m.tio.c_cflag & (CRTSCTS | PARENB | PARODD | CSIZE), PARENB | PARODD | CS8);
    EXPECT_EQ(m.tio.c_iflag & (IXON | IXOFF), 0u);
    // An exact comparison, unlike the bit tests above: DTR and RTS are raised and no other modem
    // line is.
    EXPECT_EQ(m.mapping.ModemSet, TIOCM_DTR | TIOCM_RTS);
    // The default input queue of 4096 less the 1024 assigned above.
    EXPECT_EQ(m.state.XoffLim, 3072);
}

} // namespace
