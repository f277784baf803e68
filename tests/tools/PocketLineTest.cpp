// The line qevpc talks over: raw bytes, qevw's own framing by default, any integer speed,
// and a device for one program at a time.
#include "tools/PocketLine.h"
#include "tools/PocketDriver.h"

#include "line/Termios2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qevw::pocket {
namespace {

using namespace std::chrono_literals;

// A raw line carries every byte as it is: no newline, parity-mark or stripping games.
TEST(PocketLineTest, RawLineOverAPseudoTerminal) {
    TPseudoTerminal pty;
    const int slave = OpenLine(pty.SlavePath(), {115200});
    TPocketDriver pocket(pty.Master(), 1s);
    TPocketDriver host(slave, 1s);
    TBytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i);
    pocket.Send(all);
    EXPECT_EQ(host.Receive(all.size()), all);
    host.Send(all);
    EXPECT_EQ(pocket.Receive(all.size()), all);
    EXPECT_TRUE(host.Quiet(20ms));
    CloseLine(slave);
    EXPECT_THROW(OpenLine("/nonexistent/tty"), std::runtime_error);
}

TEST(PocketLineTest, AnyIntegerSpeed) {
    TPseudoTerminal pty;
    for (const std::uint32_t baud : {12345u, 9600u, 250000u}) {
        SCOPED_TRACE(baud);
        const int slave = OpenLine(pty.SlavePath(), {baud});
        std::uint32_t rate = 0;
        ASSERT_EQ(line::GetExactSpeed(slave, rate), 0);
        EXPECT_EQ(rate, baud);
        CloseLine(slave);
    }
}

// A pseudo-terminal keeps neither data bits nor parity, so the framing is checked as set.
TEST(PocketLineTest, FramingIsQevwsOwnByDefault) {
    struct TRow {
        TLineSettings settings;
        tcflag_t framing; // CSIZE, PARENB, PARODD and CMSPAR bits
    };
    const TRow rows[] = {
        {{}, CS8 | PARENB | PARODD}, // 8 data bits, odd parity, as qevw without settings
        {{9600, 8, line::NOPARITY}, CS8},
        {{9600, 7, line::EVENPARITY}, CS7 | PARENB},
        {{9600, 6, line::MARKPARITY}, CS6 | PARENB | PARODD | CMSPAR},
        {{9600, 5, line::SPACEPARITY}, CS5 | PARENB | CMSPAR},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.settings.dataBits) + " bits, parity " +
                     std::to_string(row.settings.parity));
        termios tio{};
        tio.c_cflag = CSTOPB | CRTSCTS | CS8;
        tio.c_lflag = ICANON | ECHO | ISIG;
        tio.c_iflag = ICRNL | IXON | ISTRIP;
        tio.c_oflag = OPOST;
        ASSERT_TRUE(LineTermios(row.settings, tio));
        EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR), row.framing);
        EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS), 0u) << "one stop bit, no flow control";
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | ISTRIP | INPCK), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    }
    termios tio{};
    EXPECT_FALSE(LineTermios({9600, 9, line::NOPARITY}, tio));
    EXPECT_FALSE(LineTermios({9600, 8, 5}, tio));
    EXPECT_EQ(ParityCode("even"), line::EVENPARITY);
    EXPECT_EQ(ParityCode("space"), line::SPACEPARITY);
    EXPECT_EQ(ParityCode("Odd"), std::nullopt);
}

// Another program holds the device as qevw holds its port: the line is refused, with its
// holder named, and the holder's line is left as it was.
TEST(PocketLineTest, ADeviceInUseIsRefusedNamingItsHolder) {
    TPseudoTerminal pty;
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(go[1]); // or the read below never sees the parent's close
        const int fd = OpenLine(pty.SlavePath(), {4800});
        (void)!::write(ready[1], "y", 1);
        char c;
        (void)!::read(go[0], &c, 1);
        CloseLine(fd);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    try {
        OpenLine(pty.SlavePath(), {115200});
        ADD_FAILURE() << "opened a device in use";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find(pty.SlavePath() + " is in use by "), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("(pid " + std::to_string(holder) + ")"),
                  std::string::npos)
            << e.what();
    }
    std::uint32_t rate = 0;
    ASSERT_EQ(line::GetExactSpeed(pty.Master(), rate), 0);
    EXPECT_EQ(rate, 4800u) << "the holder's speed";
    ::close(go[1]);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    // Given back: the next program has it.
    const int fd = OpenLine(pty.SlavePath());
    int exclusive = -1;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    CloseLine(fd);
}

} // namespace
} // namespace qevw::pocket
