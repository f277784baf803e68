// What every kind of line device promises the serial component, run over each kind: the
// termios device on a pty, the network device on a raw TCP peer and on ser2net serving a pty.
// A cancel ends a blocked transfer at once (Close relies on it), deadlines hold, and the
// next Open runs transfers again.
#include "line/NetDevice.h"
#include "line/TermiosDevice.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Ser2net.h"
#include "tests/support/TempDir.h"
#include "tests/support/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace line;
using namespace std::chrono_literals;
using qevw::testsupport::HangFactor;
using qevw::testsupport::Seconds;
using qevw::testsupport::ThreadAsleep;
using qevw::testsupport::ThreadId;
using qevw::testsupport::TLoopbackPeer;
using qevw::testsupport::TSer2net;
using qevw::testsupport::WaitFor;
using TClock = std::chrono::steady_clock;
using TBytes = std::vector<std::uint8_t>;

// The deadline of a call a cancel must end, and the bound of "at once": half of it, so a call
// that waited for its deadline fails, and one slowed by a busy machine does not.
constexpr int LongWaitMs = 10000;
constexpr double AtOnce = LongWaitMs / 1000.0 / 2;

// A device of one kind with its far end, which takes nothing unless asked.
struct TPtyLine {
    TPtyPair Pty;
    TTermiosDevice Device;
    bool Open() { return Pty.Ok() && Device.Open(Pty.SlavePath); }
    bool FarSend(const TBytes& bytes) { return Pty.Send(bytes); }
};

struct TSocketLine {
    TLoopbackPeer Peer;
    TNetDevice Device;
    bool Open() { return Device.Open(Peer.Url()) && Peer.Accept(); }
    bool FarSend(const TBytes& bytes) { return Peer.Send(bytes); }
};

struct TRfc2217Line {
    TTempDir Dir;
    TPtyPair Pty;
    TSer2net Server{Pty.SlavePath, Dir.Path()};
    TNetDevice Device;
    bool Open() {
        if (!Pty.Ok() || (!Server.HoldsDevice() && !Started && !(Started = Server.Start())))
            return false;
        TLineState state;
        state.BaudRate = 115200;
        // ser2net opens its side for a client only: bytes sent before that go nowhere.
        return Device.Open(Server.Url()) && Device.SetState(state) &&
               WaitFor([this] { return Server.HoldsDevice(); }, 5s);
    }
    bool FarSend(const TBytes& bytes) { return Pty.Send(bytes); }
    bool Started = false;
};

template <typename TLine> class LineDeviceContractTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Line.Open()); }

    // Runs call on a thread of its own and waits until it blocks there; false when it
    // ended first or never slept.
    bool StartBlocked(std::function<void()> call) {
        Thread = std::thread([this, call = std::move(call)] {
            Tid.store(ThreadId());
            call();
            Ended.store(true);
        });
        return WaitFor([this] { return Tid.load() != 0; }, 3s, 1ms) &&
               WaitFor([this] { return Ended.load() || ThreadAsleep(Tid.load()); }, 3s, 1ms) &&
               !Ended.load();
    }
    // Seconds until the thread's call ended.
    double Join() {
        const auto t0 = TClock::now();
        WaitFor([this] { return Ended.load(); }, 15s, 1ms);
        const double took = Seconds(TClock::now() - t0);
        Thread.join();
        return took;
    }
    // Hands the device bytes until a write is cut short by its deadline: the far end takes
    // nothing, so the line is full afterwards. Every write ends by its deadline.
    void Fill() {
        const TBytes block(1 << 20, 0x55);
        for (int i = 0; i < 64; ++i) {
            const auto t0 = TClock::now();
            const int n =
                Line.Device.Write(block.data(), static_cast<int>(block.size()), DeadlineIn(200));
            EXPECT_LT(Seconds(TClock::now() - t0), 0.2 * HangFactor)
                << "a write held past its deadline";
            ASSERT_GE(n, 0);
            if (n < static_cast<int>(block.size()))
                return;
        }
        FAIL() << "the far end took 64 MiB it never read";
    }

    TLine Line;
    std::thread Thread;
    std::atomic<int> Tid{0};
    std::atomic<bool> Ended{false};
};

using TKinds = testing::Types<TPtyLine, TSocketLine, TRfc2217Line>;
class TKindNames {
public:
    template <typename T> static std::string GetName(int) {
        if (std::is_same_v<T, TPtyLine>)
            return "pty";
        if (std::is_same_v<T, TSocketLine>)
            return "socket";
        return "rfc2217";
    }
};
TYPED_TEST_SUITE(LineDeviceContractTest, TKinds, TKindNames);

TYPED_TEST(LineDeviceContractTest, ReadWaitsUntilItsDeadlineAndNoLongerAndTakesWhatComes) {
    TLineDevice& device = this->Line.Device;
    std::uint8_t buf[16];
    const auto t0 = TClock::now();
    EXPECT_EQ(device.Read(buf, sizeof buf, DeadlineIn(200)), 0);
    const double took = Seconds(TClock::now() - t0);
    EXPECT_GE(took, 0.19);
    EXPECT_LT(took, 0.2 * HangFactor);
    std::uint32_t events = 0;
    ASSERT_TRUE(device.SetMask(EV_RXCHAR));
    EXPECT_EQ(device.WaitEvent(events, DeadlineIn(100)), TWaitResult::TimedOut);
    ASSERT_TRUE(this->Line.FarSend({0x2F, 0x00}));
    TBytes got;
    WaitFor([&] {
        const int n = device.Read(buf, sizeof buf, DeadlineIn(100));
        got.insert(got.end(), buf, buf + std::max(n, 0));
        return got.size() >= 2 || n < 0;
    });
    EXPECT_EQ(got, (TBytes{0x2F, 0x00}));
}

TYPED_TEST(LineDeviceContractTest, CancelEndsABlockedReadAtOnceAndEveryLaterOneUntilTheNextOpen) {
    TLineDevice& device = this->Line.Device;
    std::atomic<int> result{-2};
    ASSERT_TRUE(this->StartBlocked([&] {
        std::uint8_t buf[16];
        result.store(device.Read(buf, sizeof buf, DeadlineIn(LongWaitMs)));
    }));
    device.CancelTransfers();
    EXPECT_LT(this->Join(), AtOnce);
    EXPECT_EQ(result.load(), 0);
    std::uint8_t buf[16];
    const auto t0 = TClock::now();
    EXPECT_EQ(device.Read(buf, sizeof buf, DeadlineIn(LongWaitMs)), 0);
    EXPECT_LT(Seconds(TClock::now() - t0), AtOnce) << "a later read waited";

    // Close, as the serial component does once the cancel has ended the transfer; the next
    // Open waits and reads again.
    const auto c0 = TClock::now();
    device.Close();
    EXPECT_LT(Seconds(TClock::now() - c0), AtOnce);
    ASSERT_TRUE(this->Line.Open());
    EXPECT_FALSE(device.Cancelled());
    const auto r0 = TClock::now();
    EXPECT_EQ(device.Read(buf, sizeof buf, DeadlineIn(200)), 0);
    EXPECT_GE(Seconds(TClock::now() - r0), 0.19) << "the cancel outlived the open";
    ASSERT_TRUE(this->Line.FarSend({0x42}));
    EXPECT_EQ(device.Read(buf, 1, DeadlineIn(3000)), 1);
    EXPECT_EQ(buf[0], 0x42);
}

TYPED_TEST(LineDeviceContractTest, CancelEndsAWriteBlockedOnAFullLineAtOnce) {
    TLineDevice& device = this->Line.Device;
    this->Fill();
    const TBytes block(1 << 20, 0xAA);
    std::atomic<int> result{-2};
    ASSERT_TRUE(this->StartBlocked([&] {
        result.store(
            device.Write(block.data(), static_cast<int>(block.size()), DeadlineIn(LongWaitMs)));
    }));
    device.CancelTransfers();
    EXPECT_LT(this->Join(), AtOnce);
    EXPECT_GE(result.load(), 0);
    EXPECT_LT(result.load(), static_cast<int>(block.size()));
    // Later writes hand over what fits without waiting for room.
    const auto t0 = TClock::now();
    EXPECT_GE(device.Write(block.data(), static_cast<int>(block.size()), DeadlineIn(LongWaitMs)),
              0);
    EXPECT_LT(Seconds(TClock::now() - t0), AtOnce);
    const auto c0 = TClock::now();
    device.Close();
    EXPECT_LT(Seconds(TClock::now() - c0), AtOnce) << "the close waited for the full line";
}

} // namespace
