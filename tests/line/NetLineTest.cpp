// The network line against a real ser2net serving a pty on loopback (RFC 2217), and against
// a small TCP peer of the test's own (raw socket form).
#include "line/NetLine.h"
#include "line/NetAddress.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Ser2net.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <poll.h>
#include <termios.h>

using namespace line;
using qevw::testsupport::FreeLoopbackPort;
using qevw::testsupport::TLoopbackPeer;
using qevw::testsupport::TSer2net;
using qevw::testsupport::WaitFor;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Every byte value, 0xFF (telnet's escape) and CR NUL (telnet's line end) among them.
Bytes AllByteValues() {
    Bytes b;
    for (int i = 0; i < 256; ++i)
        b.push_back(static_cast<std::uint8_t>(i));
    b.insert(b.end(), {0xFF, 0xFF, 0x0D, 0x00, 0x0D, 0x0A, 0xFF});
    return b;
}

Bytes ReadLine(TNetLine& line, std::size_t count, std::chrono::milliseconds limit) {
    Bytes got(count);
    std::size_t have = 0;
    const auto deadline = Clock::now() + limit;
    while (have < count && Clock::now() < deadline) {
        const int n =
            line.ReadSome(got.data() + have, static_cast<int>(count - have), DeadlineIn(100));
        if (n < 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    got.resize(have);
    return got;
}

termios PtyState(const TPtyPair& pty) {
    termios t{};
    tcgetattr(pty.Master, &t); // a pty's master reads the slave's settings
    return t;
}

} // namespace

TEST(NetAddressTest, FormsAndRefusals) {
    struct Row {
        std::string name;
        bool ok;
        TNetKind kind;
        std::string gensio;
    };
    const Row rows[] = {
        {"rfc2217://127.0.0.1:2000", true, TNetKind::Rfc2217, "telnet(rfc2217),tcp,127.0.0.1,2000"},
        {"socket://pi.local:4001", true, TNetKind::Socket, "tcp,pi.local,4001"},
        {"socket://[::1]:4001", true, TNetKind::Socket, "tcp,ipv6,::1,4001"},
        {"rfc2217://host", false, {}, ""},       // no port
        {"rfc2217://host:0", false, {}, ""},     // port out of range
        {"rfc2217://host:65536", false, {}, ""}, // port out of range
        {"socket://:4001", false, {}, ""},       // no host
        {"socket://a,b:4001", false, {}, ""},    // would split the gensio string
        {"socket://[::1:4001", false, {}, ""},   // unclosed bracket
        {"socket://host:40x1", false, {}, ""},   // port not a number
        {"/dev/ttyUSB0", false, {}, ""},         // a device path
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string why;
        const auto a = ParseNetAddress(row.name, &why);
        ASSERT_EQ(a.has_value(), row.ok) << why;
        EXPECT_EQ(IsNetworkLineName(row.name), row.name.find("://") != std::string::npos);
        if (!a) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(a->Kind, row.kind);
        EXPECT_EQ(GensioString(*a), row.gensio);
    }
}

class Ser2netLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pty.Ok());
        ASSERT_TRUE(Server.Start()) << "ser2net did not listen on 127.0.0.1:" << Server.Port()
                                    << " (is the ser2net package installed?) " << Server.Log();
        ASSERT_TRUE(Line.Open(Server.Url())) << Line.LastErrorText();
    }

    // The whole record once, as the serial component does at open.
    void Take(std::uint32_t baud, std::uint8_t stopBits = ONESTOPBIT) {
        TLineState s;
        s.BaudRate = baud;
        s.StopBits = stopBits;
        ASSERT_TRUE(Line.SetState(s));
    }

    TTempDir Dir;
    TPtyPair Pty;
    TSer2net Server{Pty.SlavePath, Dir.Path()};
    TNetLine Line;
};

TEST_F(Ser2netLineTest, EveryByteValueBothWaysUnchanged) {
    Take(9600);
    const Bytes bytes = AllByteValues();
    ASSERT_EQ(Line.Write(bytes.data(), static_cast<int>(bytes.size()), DeadlineIn(2000)),
              static_cast<int>(bytes.size()));
    EXPECT_EQ(Pty.Receive(bytes.size()), bytes);
    ASSERT_TRUE(Pty.Send(bytes));
    EXPECT_EQ(ReadLine(Line, bytes.size(), std::chrono::seconds(3)), bytes);
    EXPECT_EQ(Line.Pending(), 0u);
}

TEST_F(Ser2netLineTest, SettingsReachThePtyAndAreAnsweredPromptly) {
    struct Row {
        std::uint32_t baud;
        speed_t expected;
        std::uint8_t stopBits;
        std::uint8_t parity;
    };
    const Row rows[] = {{19200, B19200, ONESTOPBIT, EVENPARITY},
                        {57600, B57600, TWOSTOPBITS, ODDPARITY},
                        {9600, B9600, ONESTOPBIT, NOPARITY}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.baud);
        TLineState s;
        s.BaudRate = row.baud;
        s.StopBits = row.stopBits;
        s.Parity = row.parity;
        const auto start = Clock::now();
        ASSERT_TRUE(Line.SetState(s));
        // Far below the answer wait: the far end confirmed, nothing timed out.
        EXPECT_LT(Clock::now() - start, TNetLine::kAnswerWait / 2);
        TLineState got;
        ASSERT_TRUE(Line.GetState(got));
        EXPECT_EQ(got, s);
        const termios t = PtyState(Pty);
        EXPECT_EQ(cfgetospeed(&t), row.expected);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, row.stopBits == TWOSTOPBITS);
        // The parity was confirmed by ser2net; a Linux pty keeps no parity bits to look at.
    }
}

TEST_F(Ser2netLineTest, RefusedSettingKeepsThePreviousOneAtTheFarPort) {
    Take(19200);
    // ser2net leaves 1.5 stop bits unanswered: given up after the wait, refused as a whole,
    // and the speed sent before it is put back (once gensio has let go of the unanswered
    // request).
    TLineState s;
    s.BaudRate = 38400;
    s.StopBits = ONE5STOPBITS;
    const auto start = Clock::now();
    EXPECT_FALSE(Line.SetState(s));
    EXPECT_LT(Clock::now() - start, TNetLine::kAnswerWait + 2 * TNetLine::kStaleWait);
    TLineState got;
    ASSERT_TRUE(Line.GetState(got));
    EXPECT_EQ(got.BaudRate, 19200u);
    EXPECT_EQ(got.StopBits, ONESTOPBIT);
    const termios t = PtyState(Pty);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    // A pty has no modem lines: ser2net never confirms DTR, the request ends in time.
    const auto dtrStart = Clock::now();
    EXPECT_FALSE(Line.Escape(TEscapeFunction::SETDTR));
    EXPECT_LT(Clock::now() - dtrStart, TNetLine::kAnswerWait + TNetLine::kStaleWait);
    // The others are refused without a wait on this connection.
    const auto rtsStart = Clock::now();
    EXPECT_FALSE(Line.Escape(TEscapeFunction::CLRRTS));
    // The line still works and still takes settings afterwards.
    Take(9600);
    EXPECT_LT(Clock::now() - rtsStart, TNetLine::kAnswerWait + TNetLine::kStaleWait);
    const termios after = PtyState(Pty);
    EXPECT_EQ(cfgetospeed(&after), speed_t(B9600));
    const Bytes ping{0x2F, 0x00};
    ASSERT_EQ(Line.Write(ping.data(), 2, DeadlineIn(1000)), 2);
    EXPECT_EQ(Pty.Receive(2), ping);
}

TEST_F(Ser2netLineTest, RestartOfTheServerIsALossAndAReconnectAppliesTheSettingsAgain) {
    Take(19200, TWOSTOPBITS);
    std::atomic<bool> lostSeen{false};
    std::thread watcher([&] {
        while (Line.WaitEvent(DeadlineIn(5000)) != TNetWait::Lost) {
        }
        lostSeen = true;
    });
    Server.Stop();
    EXPECT_TRUE(WaitFor([&] { return lostSeen.load(); }));
    watcher.join();
    EXPECT_TRUE(Line.Lost());
    EXPECT_EQ(Line.ReadSome(nullptr, 0, DeadlineIn(0)), 0);
    Bytes buf(4);
    EXPECT_EQ(Line.ReadSome(buf.data(), 4, DeadlineIn(0)), -1);
    EXPECT_FALSE(Line.Reconnect()); // nobody there yet
    // The pty as a freshly started server leaves it: its own configuration's speed.
    ASSERT_TRUE(Server.Start()) << Server.Log();
    EXPECT_TRUE(WaitFor([&] { return Line.Reconnect(); }, std::chrono::seconds(10),
                        std::chrono::milliseconds(200)));
    EXPECT_FALSE(Line.Lost());
    const termios t = PtyState(Pty);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    const Bytes ping{0x2F, 0x00};
    ASSERT_EQ(Line.Write(ping.data(), 2, DeadlineIn(1000)), 2);
    EXPECT_EQ(Pty.Receive(2), ping);
    ASSERT_TRUE(Pty.Send({0x2F, 0x2F}));
    EXPECT_EQ(ReadLine(Line, 2, std::chrono::seconds(3)), (Bytes{0x2F, 0x2F}));
}

TEST(NetLineOpenTest, UnreachableAndMalformedNamesFailWithAReason) {
    TNetLine line;
    const int port = FreeLoopbackPort();
    const auto start = Clock::now();
    EXPECT_FALSE(line.Open("socket://127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(line.LastError(), ECONNREFUSED);
    EXPECT_NE(line.LastErrorText().find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << line.LastErrorText();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(line.Open("rfc2217://nowhere"));
    EXPECT_EQ(line.LastError(), EINVAL);
    EXPECT_FALSE(line.IsOpen());
}

TEST(SocketLineTest, RawBytesBothWaysSettingsKeptNotSentAndAHangupIsALoss) {
    TLoopbackPeer peer;
    TNetLine line;
    ASSERT_TRUE(line.Open(peer.Url())) << line.LastErrorText();
    ASSERT_TRUE(peer.Accept());
    TLineState s;
    s.BaudRate = 115200;
    s.Parity = EVENPARITY;
    ASSERT_TRUE(line.SetState(s));
    EXPECT_TRUE(line.Escape(TEscapeFunction::SETDTR));
    TLineState got;
    ASSERT_TRUE(line.GetState(got));
    EXPECT_EQ(got, s);
    const Bytes bytes = AllByteValues();
    ASSERT_EQ(line.Write(bytes.data(), static_cast<int>(bytes.size()), DeadlineIn(1000)),
              static_cast<int>(bytes.size()));
    // Exactly the data: no option traffic, no telnet escaping. A short extra wait would show
    // anything sent beyond it.
    EXPECT_EQ(peer.Receive(bytes.size() + 1, std::chrono::milliseconds(300)), bytes);
    ASSERT_TRUE(peer.Send(bytes));
    EXPECT_EQ(line.WaitEvent(DeadlineIn(3000)), TNetWait::Data);
    EXPECT_EQ(ReadLine(line, bytes.size(), std::chrono::seconds(3)), bytes);

    peer.Hangup();
    EXPECT_EQ(line.WaitEvent(DeadlineIn(3000)), TNetWait::Lost);
    EXPECT_TRUE(line.Lost());
    ASSERT_TRUE(line.Reconnect());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(line.GetState(got));
    EXPECT_EQ(got, s); // the record survives the reconnect
    ASSERT_EQ(line.Write(bytes.data(), 3, DeadlineIn(1000)), 3);
    EXPECT_EQ(peer.Receive(3), Bytes(bytes.begin(), bytes.begin() + 3));
}

TEST(SocketLineTest, WakeEndsAWaitAndAWriteIntoAStalledPeerEndsInTime) {
    TLoopbackPeer peer;
    TNetLine line;
    ASSERT_TRUE(line.Open(peer.Url()));
    ASSERT_TRUE(peer.Accept());
    std::thread waker([&] { line.Wake(); });
    EXPECT_EQ(line.WaitEvent(DeadlineIn(5000)), TNetWait::Woken);
    waker.join();
    EXPECT_EQ(line.WaitEvent(DeadlineIn(50)), TNetWait::TimedOut);
    // The peer reads nothing: the socket buffers fill, then the write gives up at its limit.
    const Bytes block(1 << 20, 0x55);
    std::size_t taken = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 64; ++i) {
        const int n = line.Write(block.data(), static_cast<int>(block.size()), DeadlineIn(200));
        ASSERT_GE(n, 0);
        taken += static_cast<std::size_t>(n);
        if (n < static_cast<int>(block.size()))
            break;
    }
    EXPECT_LT(taken, 64 * block.size());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

// Bytes the far port received while the line was gone are the rest of commands nobody will
// answer: the reconnect drops them, and what is sent afterwards arrives alone.
TEST_F(Ser2netLineTest, WhatThePortReceivedWhileTheLineWasGoneIsDroppedAtTheReconnect) {
    Take(9600);
    Server.Stop();
    while (Line.WaitEvent(DeadlineIn(5000)) != TNetWait::Lost) {
    }
    ASSERT_TRUE(Pty.Send({0x2F, 0x00, 0x2F}));
    ASSERT_TRUE(Server.Start()) << Server.Log();
    ASSERT_TRUE(WaitFor([&] { return Line.Reconnect(); }, std::chrono::seconds(10),
                        std::chrono::milliseconds(200)));
    ASSERT_TRUE(Pty.Send({0x31}));
    EXPECT_EQ(ReadLine(Line, 4, std::chrono::milliseconds(1500)), Bytes{0x31});
}

TEST(SocketLineTest, WhatThePeerHeldWhileTheLineWasGoneIsDroppedAtTheReconnect) {
    TLoopbackPeer peer;
    TNetLine line;
    ASSERT_TRUE(line.Open(peer.Url()));
    ASSERT_TRUE(peer.Accept());
    peer.Hangup();
    ASSERT_EQ(line.WaitEvent(DeadlineIn(3000)), TNetWait::Lost);
    std::atomic<bool> back{false};
    std::thread reconnect([&] { back = line.Reconnect(); });
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.Send({0x2F, 0x00, 0x2F})); // what a serial server held, sent at once
    reconnect.join();
    ASSERT_TRUE(back.load());
    ASSERT_TRUE(peer.Send({0x31}));
    EXPECT_EQ(ReadLine(line, 4, std::chrono::milliseconds(1500)), Bytes{0x31});
}
