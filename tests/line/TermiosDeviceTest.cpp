/*
 * Drives TTermiosDevice over pseudo-terminals: the test sends, receives and hangs up at the master
 * end, while the device under test works on the slave end. Waits that must be interrupted run on a
 * second thread, and a byte, a mask change, a wake-up, a cancel or a hang-up then ends them. What
 * the device says of itself is checked from outside as well, through tcgetattr, ProbeSpeed and
 * counts of system calls. The tests at the end cover the choice of a device path for a port
 * number, with a scratch directory in place of /dev.
 */
#include "line/TermiosDevice.h"
#include "line/DevicePath.h"
#include "tests/line/DeviceLink.h"
#include "tests/line/Termios2Probe.h"
#include "tests/support/PtyPair.h"
#include "tests/support/SysCalls.h"
#include "tests/support/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>

namespace {

using namespace line;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using qevw::testsupport::HangFactor;
using qevw::testsupport::ProcessCpuSeconds;
using qevw::testsupport::Seconds;
using qevw::testsupport::WaitUntil;

TDeadline InOneSecond() {
    return DeadlineIn(1000);
}

// Gathers up to count bytes until limit has passed, as a transfer with a total time-out does:
// the count delivered, or -1 when the first read fails.
int ReadFor(TLineDevice& device, void* buffer, int count,
            std::chrono::milliseconds limit = 1000ms) {
    // The deadline is fixed once for the whole transfer, so bytes that trickle in do not extend
    // it.
    const TDeadline deadline = TClock::now() + limit;
    auto* p = static_cast<std::uint8_t*>(buffer);
    int got = 0;
    while (got < count) {
        const int n = device.Read(p + got, count - got, deadline);
        // Bytes already gathered outrank a failure: a read of 2 followed by -1 returns 2, and -1
        // comes out only while got is still 0.
        if (n < 0)
            return got > 0 ? got : -1;
        // Zero means that the deadline passed with nothing read, so another read could not wait
        // any longer.
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// One WaitEvent on a thread of its own, already asleep in the device when Start returns, so
// that what the test does next happens during the wait.
class TEventWaiter {
public:
    explicit TEventWaiter(TLineDevice& device) : FDevice(device) {}
    // Destroying a std::thread that is still joinable terminates the program, hence the join. The
    // waiter holds only a reference, so the device has to outlive it.
    ~TEventWaiter() { Join(); }
    bool Start() {
        FThread = std::thread([this] {
            std::uint32_t e = 0;
            const TWaitResult r = FDevice.WaitEvent(e);
            // The events and the result are stored before FDone, so whoever sees Done() return
            // true can read both.
            FEvents.store(e);
            FResult.store(r);
            FDone.store(true);
        });
        // A thread that has started may not have reached the wait yet, so the device itself is
        // asked. False means that it was not seen waiting in time.
        return WaitUntil([this] { return FDevice.Waiting(); });
    }
    void Join() {
        if (FThread.joinable())
            FThread.join();
    }
    bool Done() const { return FDone.load(); }
    std::uint32_t Events() const { return FEvents.load(); }
    TWaitResult Result() const { return FResult.load(); }

private:
    TLineDevice& FDevice;
    // This start value differs from 0, so a wait that ended with no bits can be told from one that
    // has not reported.
    std::atomic<std::uint32_t> FEvents{0xFFFF};
    std::atomic<TWaitResult> FResult{TWaitResult::TimedOut};
    std::atomic<bool> FDone{false};
    std::thread FThread;
};

class TermiosDeviceTest : public testing::Test {
protected:
    // A failed ASSERT here makes the framework skip the test body, so the tests can rely on an
    // open device.
    void SetUp() override {
        ASSERT_TRUE(Pty.Ok());
        ASSERT_TRUE(Device.Open(Pty.SlavePath)) << Device.LastError();
    }
    // The result is cut to the bytes that came within ReadFor's one second. A failed read gives an
    // empty vector, which then shows up as a mismatch in the caller's comparison.
    std::vector<std::uint8_t> ReadExactly(int count) {
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(count));
        const int n = ReadFor(Device, buf.data(), count);
        buf.resize(static_cast<std::size_t>(std::max(n, 0)));
        return buf;
    }

    // Members are destroyed in reverse order, so the device goes before the pair that holds its
    // master end.
    TPtyPair Pty;
    TTermiosDevice Device;
};

TEST(TermiosDeviceOpenTest, MissingDeviceAndNonTerminalFail) {
    TTermiosDevice d;
    EXPECT_FALSE(d.Open("/dev/qevw-no-such-device"));
    EXPECT_EQ(d.LastError(), ENOENT);
    EXPECT_FALSE(d.IsOpen());

    // An ordinary file can be opened, so this failure comes later than the one above, when the
    // file proves not to be a terminal. The device must still end up closed.
    const auto file = std::filesystem::temp_directory_path() / "qevw-serial-not-a-tty";
    std::ofstream(file) << "x";
    EXPECT_FALSE(d.Open(file.string()));
    EXPECT_EQ(d.LastError(), ENOTTY);
    EXPECT_FALSE(d.IsOpen());
    std::filesystem::remove(file);
}

TEST_F(TermiosDeviceTest, OpenIsExclusiveAgainstASecondDeviceAndAPlainLock) {
    TTermiosDevice second;
    EXPECT_FALSE(second.Open(Pty.SlavePath));
    EXPECT_EQ(second.LastError(), EBUSY);

    // A process with privileges gets past TIOCEXCL: the lock still stops it.
    const int fd = ::open(Pty.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Without privileges TIOCEXCL already refuses this open, which leaves no descriptor to try the
    // lock with. Both outcomes are accepted.
    if (fd >= 0) {
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }

    Device.Close();
    EXPECT_TRUE(second.Open(Pty.SlavePath)) << "closing lets go of the device";
}

TEST_F(TermiosDeviceTest, OtherHolderOfTheLockKeepsTheDeviceFromUs) {
    Device.Close();
    const int fd = ::open(Pty.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // An flock lock belongs to the open file description, not to the process, so a lock taken
    // through fd blocks the device's own descriptor even inside this one program.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(Device.Open(Pty.SlavePath));
    EXPECT_EQ(Device.LastError(), EBUSY);
    // The flag is read through the descriptor that was open all along. Had the failed open left
    // exclusive mode on, later opens by others would be refused although nobody uses the port.
    int exclusive = -1;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the open that failed left the device as it found it";
    ::close(fd);
}

TEST_F(TermiosDeviceTest, LowLatencyThatTheDriverRefusesDoesNotFailTheOpen) {
    // A pty has no such flag: the request fails, and the open above still succeeded.
    serial_struct ss{};
    // Cleared first, so that the value checked below comes from this request.
    errno = 0;
    EXPECT_NE(ioctl(Device.Fd(), TIOCGSERIAL, &ss), 0);
    EXPECT_TRUE(errno == ENOTTY || errno == EINVAL) << errno;
    EXPECT_TRUE(Device.IsOpen());
    EXPECT_FALSE(Device.LowLatency());
    EXPECT_TRUE(Pty.Send({0x5A}));
    EXPECT_EQ(ReadExactly(1), std::vector<std::uint8_t>{0x5A}) << "the port works";
}

TEST_F(TermiosDeviceTest, RawModeBothWays) {
    // Among these are newline, carriage return and the XON and XOFF codes 0x11 and 0x13, which a
    // terminal outside raw mode may translate or swallow.
    const std::vector<std::uint8_t> bytes = {0x0A, 0xFF, 0x0D, 0x03, 0x7F, 0x00, 0x11, 0x13};
    ASSERT_TRUE(Pty.Send(bytes));
    EXPECT_EQ(ReadExactly(static_cast<int>(bytes.size())), bytes);
    EXPECT_EQ(Device.Write(bytes.data(), static_cast<int>(bytes.size()), InOneSecond()),
              static_cast<int>(bytes.size()));
    // One byte more than was sent is asked for, 9 instead of 8, so Receive keeps listening for its
    // 300 ms and an added byte would be seen.
    EXPECT_EQ(Pty.Receive(bytes.size() + 1, 300ms), bytes) << "no CR added, nothing stripped";
}

TEST_F(TermiosDeviceTest, ExactRatesReadBack) {
    // The standard speed constants have 1200 and 9600 but neither 51200 nor 250000, so both
    // ordinary and custom rates are tried. Each rate differs from the one before it, so a setting
    // that was ignored shows.
    for (std::uint32_t rate : {51200u, 1200u, 250000u, 9600u}) {
        SCOPED_TRACE(rate);
        TLineState s;
        ASSERT_TRUE(Device.GetState(s));
        s.BaudRate = rate;
        ASSERT_TRUE(Device.SetState(s));
        EXPECT_EQ(ProbeSpeed(Device.Fd()), rate);
        TLineState back;
        ASSERT_TRUE(Device.GetState(back));
        EXPECT_EQ(back.BaudRate, rate);
    }
}

TEST_F(TermiosDeviceTest, RefusedOrNotReadBackRecordLeavesTheLineAsItWas) {
    TLineState before;
    ASSERT_TRUE(Device.GetState(before));
    // The starting values differ from what the rows below ask for: 4800 against 19200, and two
    // stop bits against one or one and a half. A record applied in part therefore leaves a trace.
    before.BaudRate = 4800;
    before.StopBits = TWOSTOPBITS;
    ASSERT_TRUE(Device.SetState(before));
    termios tioBefore{};
    ASSERT_EQ(tcgetattr(Device.Fd(), &tioBefore), 0);

    const struct {
        const char* name;
        void (*change)(TLineState&);
    } rows[] = {
        {"1.5 stop bits", [](TLineState& s) { s.StopBits = ONE5STOPBITS; }},
        {"4 data bits", [](TLineState& s) { s.ByteSize = 4; }},
        {"dtr/dsr",
         [](TLineState& s) {
             s.DsrOutFlow = true;
             s.Dtr = TDtrControl::Handshake;
         }},
        // A pseudo-terminal keeps 8 data bits and no parity: these do not read back.
        {"7 data bits on a pty", [](TLineState& s) { s.ByteSize = 7; }},
        {"odd parity on a pty", [](TLineState& s) { s.Parity = ODDPARITY; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the same good record, so only its own change can be the cause of
        // the refusal.
        TLineState s = before;
        s.BaudRate = 19200; // must not slip through with the refused part
        s.StopBits = ONESTOPBIT;
        row.change(s);
        EXPECT_FALSE(Device.SetState(s));
        TLineState now;
        ASSERT_TRUE(Device.GetState(now));
        EXPECT_EQ(now, before);
        EXPECT_EQ(ProbeSpeed(Device.Fd()), 4800u);
        // The flags are also read from the terminal itself, so the check does not rest on the
        // device's own account of its state.
        termios tio{};
        ASSERT_EQ(tcgetattr(Device.Fd(), &tio), 0);
        EXPECT_EQ(tio.c_cflag, tioBefore.c_cflag);
        EXPECT_EQ(tio.c_iflag, tioBefore.c_iflag);
    }
}

TEST_F(TermiosDeviceTest, FlowControlReachesThePort) {
    TLineState s;
    ASSERT_TRUE(Device.GetState(s));
    // Both halves of hardware flow control are asked for together, since termios has the single
    // flag CRTSCTS for the two directions.
    s.CtsOutFlow = true;
    s.Rts = TRtsControl::Handshake;
    s.XonXoffOut = s.XonXoffIn = true;
    s.Dtr = TDtrControl::On;
    ASSERT_TRUE(Device.SetState(s)) << "modem-line ioctls a pty does not know do not fail it";
    termios tio{};
    ASSERT_EQ(tcgetattr(Device.Fd(), &tio), 0);
    EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
    // IXON makes our output obey XON and XOFF, and IXOFF makes the terminal send them for our
    // input, so each direction has its own bit and both must be set.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), IXON | IXOFF);
}

TEST_F(TermiosDeviceTest, EscapesAndPurgeDoNotFailOnAPty) {
    for (auto f : {TEscapeFunction::SETDTR, TEscapeFunction::CLRDTR, TEscapeFunction::SETRTS,
                   TEscapeFunction::CLRRTS})
        EXPECT_TRUE(Device.Escape(f));
    EXPECT_TRUE(Device.Purge(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR));
}

TEST_F(TermiosDeviceTest, ClearErrorCountsWaitingBytesAndPurgeDropsThem) {
    ASSERT_TRUE(Pty.Send({1, 2, 3}));
    TCommStatus st;
    // Bytes written to the master may reach the slave's queue a little later, so the count is
    // asked for again until it is 3.
    ASSERT_TRUE(WaitUntil([&] { return Device.ClearError(st) && st.InQue == 3; }));
    EXPECT_EQ(st.OutQue, 0u);
    EXPECT_EQ(st.Errors, 0u);
    ASSERT_TRUE(Device.Purge(PURGE_RXCLEAR));
    ASSERT_TRUE(Device.ClearError(st));
    EXPECT_EQ(st.InQue, 0u);
}

TEST_F(TermiosDeviceTest, ReadTimesOutWithTheBufferUntouched) {
    // The two marker values show whether a read that times out writes into the buffer, even past
    // the one byte asked for.
    std::uint8_t buf[2] = {0xA5, 0x5A};
    const auto t0 = TClock::now();
    EXPECT_EQ(ReadFor(Device, buf, 1), 0);
    const double took = Seconds(TClock::now() - t0);
    // The lower bound sits just under ReadFor's default of one second, so a wait that gives up
    // early fails. The upper one is widened by HangFactor to allow for a slow machine.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 1.0 * HangFactor);
    EXPECT_EQ(buf[0], 0xA5);
    EXPECT_EQ(buf[1], 0x5A);
}

TEST_F(TermiosDeviceTest, ReadReturnsAByteAsSoonAsItIsThere) {
    std::uint8_t buf[1] = {0};
    auto reader = std::async(std::launch::async, [&] {
        // The clock starts inside the reader's thread, so the time taken to launch the thread does
        // not count. The byte may come before or during the read, and both must end it early.
        const auto t0 = TClock::now();
        const int n = ReadFor(Device, buf, 1);
        return std::make_pair(n, Seconds(TClock::now() - t0));
    });
    ASSERT_TRUE(Pty.Send({0x42}));
    const auto [n, took] = reader.get();
    EXPECT_EQ(n, 1);
    EXPECT_EQ(buf[0], 0x42);
    EXPECT_LT(took, 0.5) << "no inter-byte timer"; // half the second a timer would add
}

TEST_F(TermiosDeviceTest, ReadTakesWhatWaitsInOneCallAndWaitsOnlyUntilItsDeadline) {
    std::uint8_t buf[16] = {};
    auto t0 = TClock::now();
    // A default deadline asks for no wait: the read takes what is there, here nothing, and returns
    // 0.
    EXPECT_EQ(Device.Read(buf, 16, TDeadline{}), 0);
    // A read that waits at all waits for bytes that never come: a second tells it from load.
    EXPECT_LT(Seconds(TClock::now() - t0), 1.0) << "nothing waits, no wait asked for";
    t0 = TClock::now();
    EXPECT_EQ(Device.Read(buf, 16, DeadlineIn(150)), 0);
    EXPECT_GE(Seconds(TClock::now() - t0), 0.14);

    ASSERT_TRUE(Pty.Send({1, 2, 3, 4, 5}));
    TCommStatus st;
    ASSERT_TRUE(WaitUntil([&] { return Device.ClearError(st) && st.InQue == 5; }));
    // All five bytes are in the queue before the count is taken. One system call must then be
    // enough: getting 5 of the 16 asked for is a full answer and must not lead to a second read.
    const TSysCalls calls = TSysCalls::Now();
    EXPECT_EQ(Device.Read(buf, 16, TDeadline{}), 5);
    EXPECT_EQ(TSysCalls::Now().Since(calls).Reads, 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));

    auto reader =
        std::async(std::launch::async, [&] { return Device.Read(buf, 16, DeadlineIn(3000)); });
    ASSERT_TRUE(Pty.Send({9}));
    EXPECT_EQ(reader.get(), 1) << "the first byte ends the wait";
    EXPECT_EQ(buf[0], 9);

    // Told that nothing is there yet, it waits before its one read; it still takes a byte
    // that is there already.
    for (const bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "byte already there" : "nothing comes");
        if (waiting) {
            ASSERT_TRUE(Pty.Send({6}));
            ASSERT_TRUE(WaitUntil([&] { return Device.ClearError(st) && st.InQue == 1; }));
        }
        // The last argument of Read tells it that nothing is there yet. Without a first read in
        // vain, the count is 1 in both rows, whether the wait runs out after 100 ms or a byte is
        // already queued.
        const TSysCalls before = TSysCalls::Now();
        EXPECT_EQ(Device.Read(buf, 16, DeadlineIn(100), true), waiting ? 1 : 0);
        EXPECT_EQ(TSysCalls::Now().Since(before).Reads, 1u);
    }
    EXPECT_EQ(buf[0], 6);

    // A write that the terminal takes whole must cost one system call, just as the read did.
    const TSysCalls writes = TSysCalls::Now();
    const std::uint8_t out[3] = {7, 8, 9};
    EXPECT_EQ(Device.Write(out, 3, InOneSecond()), 3);
    EXPECT_EQ(TSysCalls::Now().Since(writes).Writes, 1u);
    EXPECT_EQ(Pty.Receive(3), (std::vector<std::uint8_t>{7, 8, 9}));

    Pty.CloseMaster();
    EXPECT_EQ(Device.Read(buf, 16, DeadlineIn(3000)), -1) << "a hang-up is no time-out";
    EXPECT_TRUE(Device.Lost());
}

TEST_F(TermiosDeviceTest, EmptyMaskEndsTheWaitAtOnce) {
    std::uint32_t events = 0xFFFF;
    // No mask has been set, so there is no event to wait for. The wait reports Events with no bits
    // instead of sleeping for ever.
    EXPECT_EQ(Device.WaitEvent(events), TWaitResult::Events);
    EXPECT_EQ(events, 0u);
}

TEST_F(TermiosDeviceTest, MaskChangeWakesAWaiterAtOnceWithNoBits) {
    ASSERT_TRUE(Device.SetMask(EV_RXCHAR));
    TEventWaiter waiter(Device);
    ASSERT_TRUE(waiter.Start());
    const auto t0 = TClock::now();
    // EV_RXCHAR stays in the new mask, yet the waiter must still return, since it went to sleep
    // under the old one.
    ASSERT_TRUE(Device.SetMask(EV_RXCHAR | EV_TXEMPTY));
    waiter.Join();
    EXPECT_LT(Seconds(TClock::now() - t0), 1.0); // a waiter not woken waits for ever
    // The output is empty at this moment, but enabling EV_TXEMPTY does not count as the event, so
    // no bit is set.
    EXPECT_EQ(waiter.Events(), 0u);
    std::uint32_t mask = 0;
    ASSERT_TRUE(Device.GetMask(mask));
    EXPECT_EQ(mask, EV_RXCHAR | EV_TXEMPTY);
}

TEST_F(TermiosDeviceTest, ArrivalIsReportedOnceNotWhileTheBytesWaitUnread) {
    ASSERT_TRUE(Device.SetMask(EV_RXCHAR));
    ASSERT_TRUE(Pty.Send({0x01}));
    std::uint32_t events = 0;
    ASSERT_EQ(Device.WaitEvent(events), TWaitResult::Events);
    EXPECT_EQ(events, EV_RXCHAR);

    // The byte is still unread: a second wait blocks until something new arrives.
    TEventWaiter waiter(Device);
    ASSERT_TRUE(waiter.Start());
    // Here WaitUntil is expected to run out: the waiter must still be asleep after 200 ms although
    // one byte is waiting unread.
    EXPECT_FALSE(WaitUntil([&] { return waiter.Done(); }, 200ms));
    ASSERT_TRUE(Pty.Send({0x02}));
    waiter.Join();
    EXPECT_EQ(waiter.Events(), EV_RXCHAR);
    EXPECT_EQ(ReadExactly(2), (std::vector<std::uint8_t>{0x01, 0x02}));
}

TEST_F(TermiosDeviceTest, TxEmptyFollowsAWriteFromAnotherThread) {
    ASSERT_TRUE(Device.SetMask(EV_RXCHAR | EV_TXEMPTY));
    TEventWaiter waiter(Device);
    ASSERT_TRUE(waiter.Start());
    const std::uint8_t b = 0x55;
    // The output was already empty when the waiter went to sleep, so it is the write, once
    // drained, that raises the event. Nothing was sent from the master, so EV_RXCHAR must not
    // appear beside it.
    ASSERT_EQ(Device.Write(&b, 1, InOneSecond()), 1);
    waiter.Join();
    EXPECT_EQ(waiter.Events(), EV_TXEMPTY);
    EXPECT_EQ(Pty.Receive(1), std::vector<std::uint8_t>{0x55});
}

TEST_F(TermiosDeviceTest, HangUpIsALostDeviceThatUsesNoProcessor) {
    ASSERT_TRUE(Device.SetMask(EV_RXCHAR));
    std::atomic<int> lostWaits{0};
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        // The loop calls WaitEvent again straight after a loss. The device reports Lost once and
        // then sleeps until it is woken, and that alone keeps the loop from spinning and the
        // counter at 1.
        while (!stop.load()) {
            std::uint32_t e = 0;
            if (Device.WaitEvent(e) == TWaitResult::Lost)
                lostWaits.fetch_add(1);
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return Device.Waiting(); }));
    Pty.CloseMaster(); // as an unplugged adapter
    ASSERT_TRUE(WaitUntil([&] { return lostWaits.load() == 1; }));
    EXPECT_TRUE(Device.Lost());

    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(1s); // the window in which a spinning waiter would show
    const double cpu = ProcessCpuSeconds() - cpu0;
    EXPECT_LT(cpu, 0.05);
    EXPECT_EQ(lostWaits.load(), 1) << "a lost device is not polled again";

    std::uint8_t b = 0;
    EXPECT_EQ(ReadFor(Device, &b, 1), -1);
    EXPECT_EQ(Device.Write(&b, 1, InOneSecond()), -1);
    TCommStatus st;
    EXPECT_FALSE(Device.ClearError(st));
    // The call fails, yet it still fills in the error field, so a caller that looks only at the
    // status learns of the loss.
    EXPECT_EQ(st.Errors, CE_IOE);

    // The flag must be set before the wake-up. The other way round, the waiter could wake, find
    // stop still false and go back to sleep, and the join would never return.
    stop.store(true);
    ASSERT_TRUE(Device.SetMask(0)); // the wake-up still ends the wait
    waiter.join();
}

TEST_F(TermiosDeviceTest, ReadDuringHangUpReportsTheLoss) {
    auto reader = std::async(std::launch::async, [&] {
        std::uint8_t b = 0;
        return ReadFor(Device, &b, 1);
    });
    // The hang-up may come before the read starts or during it. Either way the result must be -1,
    // not the 0 of a time-out.
    Pty.CloseMaster();
    EXPECT_EQ(reader.get(), -1);
    EXPECT_TRUE(Device.Lost());
}

// A read with a long wait ahead (a transfer's second) waits in its one read of the terminal,
// not in a poll before it; what ends a wait ends that read as it ends a poll.
TEST_F(TermiosDeviceTest, LongWaitIsTheReadItselfAndEndsAsAPollWould) {
    enum class TEnd { Byte, Deadline, HangUp, Cancel };
    const struct {
        const char* name;
        TEnd end;
        std::uint32_t deadlineMs;
        int result;
        double atLeast, below; // seconds the read takes
    } rows[] = {
        {"a byte comes", TEnd::Byte, 5000, 1, 0.0, 2.0},
        {"nothing comes", TEnd::Deadline, 1300, 0, 1.29, 3.0},
        {"hung up", TEnd::HangUp, 5000, -1, 0.0, 2.0},
        // The terminal's read timer would end the read after 0.8 s; the cancel is sooner.
        {"cancelled", TEnd::Cancel, 5000, 0, 0.0, 0.5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TPtyPair pty;
        TTermiosDevice device;
        ASSERT_TRUE(pty.Ok());
        ASSERT_TRUE(device.Open(pty.SlavePath)) << device.LastError();
        // Zero stands for a thread that has not yet given its id, so the check below does not ask
        // about it too soon.
        std::atomic<int> tid{0};
        std::atomic<bool> ended{false};
        std::uint8_t buf[16] = {};
        // This value is none of the results in the table, so a result that was never stored cannot
        // pass for one.
        int result = -2;
        std::uint64_t reads = 0;
        double took = 0;
        std::thread reader([&] {
            tid.store(qevw::testsupport::ThreadId());
            const TSysCalls before = TSysCalls::Now();
            const auto t0 = TClock::now();
            result = device.Read(buf, sizeof buf, DeadlineIn(row.deadlineMs), true);
            took = Seconds(TClock::now() - t0);
            reads = TSysCalls::Now().Since(before).Reads;
            ended.store(true);
        });
        // The kernel's view of the thread decides: it must be inside the read system call, since a
        // device waiting in a poll would look the same from its results alone.
        const bool inRead = WaitUntil([&] {
            return tid.load() != 0 && qevw::testsupport::ThreadSystemCall(tid.load()) == SYS_read;
        });
        // An EXPECT, because an ASSERT would leave the function with the reader thread still
        // joinable, and that terminates the program.
        EXPECT_TRUE(inRead) << "the wait is not a read";
        switch (row.end) {
        case TEnd::Byte:
            EXPECT_TRUE(pty.Send({0x42}));
            break;
        case TEnd::HangUp:
            pty.CloseMaster();
            break;
        case TEnd::Cancel:
            device.CancelTransfers();
            break;
        case TEnd::Deadline:
            break;
        }
        reader.join();
        EXPECT_EQ(result, row.result);
        EXPECT_GE(took, row.atLeast);
        EXPECT_LT(took, row.below);
        // The number of reads is fixed only where a byte ends the first one. With nothing coming,
        // the 1.3 s wait outlasts the 0.8 s read timer, so one read need not cover it.
        if (row.end == TEnd::Byte) {
            EXPECT_EQ(buf[0], 0x42);
            EXPECT_EQ(reads, 1u);
        }
        // Only the hang-up is a loss. After a deadline or a cancel the device stays usable.
        EXPECT_EQ(device.Lost(), row.end == TEnd::HangUp);
    }
}

// The read timer is this program's: a program that opens the terminal after it finds raw
// mode's blocking read, which waits for a byte however long.
TEST_F(TermiosDeviceTest, CloseLeavesTheTerminalsReadsAsRawModeHasThem) {
    Device.Close();
    // The pair still holds the master end, which keeps the terminal and its settings in being
    // after the close, so they can be read through a fresh descriptor.
    const int fd = ::open(Pty.SlavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(tio.c_cc[VMIN], 1);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

TEST(TermiosDeviceReplugTest, ReleaseLetsGoAtOnceAndOpenResumesUnderTheSameNumber) {
    TPtyPair first;
    ASSERT_TRUE(first.Ok());
    // The device is opened through a link, so the same name can later lead to a different
    // terminal.
    TDeviceLink link;
    ASSERT_TRUE(link.Point(first.SlavePath));
    TTermiosDevice device;
    ASSERT_TRUE(device.Open(link.Path())) << device.LastError();
    ASSERT_TRUE(device.SetMask(EV_RXCHAR));
    // Kept to show that the descriptor number stays the same through loss, release and reopening.
    const int fd = device.Fd();
    EXPECT_EQ(DescriptorTarget(fd), first.SlavePath);

    first.CloseMaster(); // unplugged
    link.Remove();
    std::uint32_t events = 0;
    ASSERT_EQ(device.WaitEvent(events), TWaitResult::Lost);
    // A lost device refuses to open until Release has been called, even before the missing name
    // matters.
    EXPECT_FALSE(device.Open(link.Path())) << "not released yet";
    device.Release();
    EXPECT_TRUE(device.Released());
    EXPECT_TRUE(device.Lost());
    EXPECT_EQ(device.Fd(), fd);
    // The number stays taken, now by /dev/null, so no other open in the program can be given it
    // and mistaken for the port.
    EXPECT_EQ(DescriptorTarget(fd), "/dev/null") << "the dead device is let go at once";
    std::uint8_t b = 0;
    EXPECT_EQ(ReadFor(device, &b, 1), -1);
    EXPECT_EQ(device.Write(&b, 1, InOneSecond()), -1);
    TCommStatus st;
    EXPECT_FALSE(device.ClearError(st));
    EXPECT_EQ(st.Errors, CE_IOE);
    // A failed attempt leaves the device released, so Open can be tried again until the name is
    // back.
    EXPECT_FALSE(device.Open(link.Path())) << "nothing behind the name";
    EXPECT_EQ(device.LastError(), ENOENT);
    EXPECT_TRUE(device.Released());

    TPtyPair second; // plugged in again
    ASSERT_TRUE(second.Ok());
    ASSERT_TRUE(link.Point(second.SlavePath));
    ASSERT_TRUE(device.Open(link.Path())) << device.LastError();
    EXPECT_FALSE(device.Lost());
    EXPECT_FALSE(device.Released());
    EXPECT_EQ(device.Fd(), fd);
    EXPECT_EQ(DescriptorTarget(fd), second.SlavePath);
    std::uint32_t mask = 0;
    ASSERT_TRUE(device.GetMask(mask));
    EXPECT_EQ(mask, EV_RXCHAR) << "the event mask is kept";

    // Raw again, exclusive again, and arrivals are reported again.
    TTermiosDevice other;
    // Tried by the terminal's own path instead of the link, since the exclusion must hold for the
    // device and not for the name used.
    EXPECT_FALSE(other.Open(second.SlavePath));
    EXPECT_EQ(other.LastError(), EBUSY);
    const std::vector<std::uint8_t> bytes = {0x0A, 0xFF};
    ASSERT_TRUE(second.Send(bytes));
    ASSERT_EQ(device.WaitEvent(events), TWaitResult::Events);
    EXPECT_EQ(events, EV_RXCHAR);
    std::uint8_t got[2] = {};
    EXPECT_EQ(ReadFor(device, got, 2), 2);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + 2), bytes);
    EXPECT_EQ(device.Write(bytes.data(), 2, InOneSecond()), 2);
    EXPECT_EQ(second.Receive(3, 300ms), bytes);

    // A long wait reads the new device.
    auto reader = std::async(std::launch::async, [&] { return ReadFor(device, got, 1, 5000ms); });
    ASSERT_TRUE(second.Send({0x5C}));
    EXPECT_EQ(reader.get(), 1);
    EXPECT_EQ(got[0], 0x5C);
}

TEST_F(TermiosDeviceTest, WaitEndsAtItsDeadlineOrAtOnceOnAWakeUp) {
    ASSERT_TRUE(Device.SetMask(EV_RXCHAR));
    // A start value other than 0 shows that a wait that times out clears the events too.
    std::uint32_t events = 0xFFFF;
    const auto t0 = TClock::now();
    EXPECT_EQ(Device.WaitEvent(events, DeadlineIn(100)), TWaitResult::TimedOut);
    EXPECT_GE(Seconds(TClock::now() - t0), 0.09);
    EXPECT_EQ(events, 0u);

    // Wake, as from another thread: the wait ends at once with no bits and the mask stays.
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        std::uint32_t e = 0xFFFF;
        // A wake-up counts as Events with no bits, not as TimedOut, which tells the two endings
        // apart. The ten-second deadline turns a missed wake-up into a failure instead of a hang.
        EXPECT_EQ(Device.WaitEvent(e, DeadlineIn(10000)), TWaitResult::Events);
        EXPECT_EQ(e, 0u);
        done.store(true);
    });
    ASSERT_TRUE(WaitUntil([&] { return Device.Waiting(); }));
    const auto t1 = TClock::now();
    Device.Wake();
    waiter.join();
    EXPECT_LT(Seconds(TClock::now() - t1), 5.0); // half the deadline a missed wake-up waits
    std::uint32_t mask = 0;
    ASSERT_TRUE(Device.GetMask(mask));
    EXPECT_EQ(mask, EV_RXCHAR);

    // A lost device waits for the wake-up or the deadline only.
    Pty.CloseMaster();
    // This read is where the device finds out about the loss. The wait after it therefore starts
    // on a device already known to be lost, and it ends as TimedOut, not Lost.
    ASSERT_EQ(ReadFor(Device, &events, 1), -1);
    const auto t2 = TClock::now();
    EXPECT_EQ(Device.WaitEvent(events, DeadlineIn(100)), TWaitResult::TimedOut);
    EXPECT_GE(Seconds(TClock::now() - t2), 0.09);
}

class DevicePathTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep the directories of tests that run at the same
        // time apart.
        Dir = std::filesystem::temp_directory_path() /
              ("qevw-dev-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }
    // An empty ordinary file is enough to stand for a device here, since the choice goes by which
    // names exist.
    void Touch(const std::string& name) { std::ofstream(Dir / name) << ""; }
    std::filesystem::path Dir;
};

TEST_F(DevicePathTest, DefaultPrefersUsbThenAcmThenTheBuiltInPort) {
    // The files are added from the least to the most preferred, so each new one must displace the
    // answer before it. The first answer, ttyS0, is given although no such file exists.
    const std::string d = Dir.string();
    EXPECT_EQ(DefaultDevicePath(1, d), d + "/ttyS0");
    Touch("ttyACM0");
    EXPECT_EQ(DefaultDevicePath(1, d), d + "/ttyACM0");
    Touch("ttyUSB0");
    EXPECT_EQ(DefaultDevicePath(1, d), d + "/ttyUSB0");
    // ttyUSB0 and ttyACM0 are there by now, but port 3 looks for index 2 only and falls back to
    // the built-in name.
    EXPECT_EQ(DefaultDevicePath(3, d), d + "/ttyS2") << "COM n is index n-1";
    Touch("ttyUSB2");
    EXPECT_EQ(DefaultDevicePath(3, d), d + "/ttyUSB2");
    EXPECT_EQ(DefaultDevicePath(0, d), std::nullopt);
}

TEST_F(DevicePathTest, MappingWinsWhereItNamesADevice) {
    // The map covers three cases: port 2 has a path, port 3 an empty one, and the others no entry.
    const TDevicePathMap map = [](int port) -> std::optional<std::string> {
        if (port == 2)
            return "/dev/pts/77";
        if (port == 3)
            return "";
        return std::nullopt;
    };
    EXPECT_EQ(DevicePathFor(2, map), "/dev/pts/77");
    // The expected value is worked out by the same call, because the default depends on which
    // devices this machine has.
    EXPECT_EQ(DevicePathFor(1, map), DefaultDevicePath(1));
    EXPECT_EQ(DevicePathFor(3, map), DefaultDevicePath(3)) << "an empty value names nothing";
    // This map answers for every number, so the refusal of port 0 cannot come from a missing
    // entry.
    EXPECT_EQ(DevicePathFor(0, [](int) { return std::optional<std::string>("/dev/pts/1"); }),
              std::nullopt)
        << "port 0 has no device";
    // With no map at all, the default is used, just as for a port that the map does not know.
    EXPECT_EQ(DevicePathFor(1, nullptr), DefaultDevicePath(1));
}

} // namespace
