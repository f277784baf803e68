// What every line the file service talks through promises it, run over each line and each
// decorator as the program composes them: the memory line, the serial component's line on a
// pty, on a raw TCP peer and through ser2net, and the monitor's recording line over each. Flush
// puts held bytes on the far end before a pause, a read ends by its time-out, a failed line raises.
#include "monitor/LineRecorder.h"
#include "protocol/MemoryLine.h"
#include "serial/Comm.h"
#include "serial/CommLine.h"
#include "tests/support/CaughtExceptions.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/PtyPair.h"
#include "tests/support/Ser2net.h"
#include "tests/support/TempDir.h"
#include "tests/support/Timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include <termios.h>

namespace protocol {
namespace {

using namespace std::chrono_literals;
using qevw::testsupport::HangFactor;
using qevw::testsupport::Seconds;
using TClock = std::chrono::steady_clock;
using TBytes = std::vector<std::uint8_t>;

// The memory line: its calls run on the test's thread, its far end is the line itself.
struct TMemoryEnd {
    static constexpr const char* Kind = "Memory";
    static constexpr double ReadTimeOut = 0;
    TMemoryLine Memory;
    TLine& Base() { return Memory; }
    void Serve(const std::function<void()>& body) { body(); }
    bool FarSend(const TBytes& bytes) {
        Memory.Feed(bytes);
        return true;
    }
    TBytes FarReceive(std::size_t, std::chrono::milliseconds) { return Memory.Take(); }
    void FarGone() { Memory.Cut(); }
};

// The far ends of the serial component: a pty's master, a raw TCP peer.
struct TPtyFar {
    static constexpr const char* Kind = "CommPty";
    TPtyPair Pty;
    TPtyFar() {
        termios t{};
        ::tcgetattr(Pty.Master, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(Pty.Master, TCSANOW, &t);
    }
    std::string Path() const { return Pty.SlavePath; }
    bool Connected() { return Pty.Ok(); }
    bool Send(const TBytes& b) { return Pty.Send(b); }
    TBytes Receive(std::size_t n, std::chrono::milliseconds limit) { return Pty.Receive(n, limit); }
    void Gone() { Pty.CloseMaster(); }
};
struct TSocketFar {
    static constexpr const char* Kind = "CommSocket";
    qevw::testsupport::TLoopbackPeer Peer;
    std::string Path() const { return Peer.Url(); }
    bool Connected() { return Peer.Accept(); }
    bool Send(const TBytes& b) { return Peer.Send(b); }
    TBytes Receive(std::size_t n, std::chrono::milliseconds limit) {
        return Peer.Receive(n, limit);
    }
    void Gone() { Peer.Hangup(); }
};

struct TRfc2217Far {
    static constexpr const char* Kind = "CommRfc2217";
    TTempDir Dir;
    TPtyPair Pty;
    qevw::testsupport::TSer2net Server{Pty.SlavePath, Dir.Path()};
    TRfc2217Far() { EXPECT_TRUE(Server.Start()) << Server.Log(); }
    std::string Path() const { return Server.Url(); }
    // ser2net opens its side for a client only: bytes sent before that go nowhere.
    bool Connected() {
        return qevw::testsupport::WaitFor([this] { return Server.HoldsDevice(); });
    }
    bool Send(const TBytes& b) { return Pty.Send(b); }
    TBytes Receive(std::size_t n, std::chrono::milliseconds limit) { return Pty.Receive(n, limit); }
    void Gone() { Server.Stop(); }
};

// The serial component's line: its calls run in the receive handler on the watcher, where
// the program's commands run and where Writes are held back until a Flush.
template <typename TFar> struct TCommEnd {
    static constexpr const char* Kind = TFar::Kind;
    static constexpr double ReadTimeOut = 1.0;
    TFar Far;
    TCaughtExceptions Caught; // a lost line is told to the central handler
    TComm Comm{nullptr};
    serial::TCommLine CommLine{Comm};
    std::mutex Lock;
    std::condition_variable Changed;
    const std::function<void()>* Body = nullptr;
    bool Done = false;

    TCommEnd() {
        Comm.SetDeviceMap([this](int) { return std::optional<std::string>(Far.Path()); });
        Comm.SetFlowControls({});
        Comm.SetOnCommReceive([this](vcl::TObject*, std::uint16_t) {
            std::uint8_t trigger = 0;
            if (Comm.Read(&trigger, 1) != 1)
                return;
            std::unique_lock<std::mutex> hold(Lock);
            if (Body == nullptr)
                return;
            const std::function<void()>* body = Body;
            hold.unlock();
            (*body)();
            hold.lock();
            Done = true;
            Changed.notify_all();
        });
        Comm.Open();
        EXPECT_TRUE(Far.Connected());
    }
    ~TCommEnd() { Comm.Close(); }
    TLine& Base() { return CommLine; }
    void Serve(const std::function<void()>& body) {
        std::unique_lock<std::mutex> hold(Lock);
        Body = &body;
        Done = false;
        hold.unlock();
        ASSERT_TRUE(Far.Send({0xEE}));
        hold.lock();
        ASSERT_TRUE(Changed.wait_for(hold, 10s, [this] { return Done; }));
        Body = nullptr;
    }
    bool FarSend(const TBytes& bytes) { return Far.Send(bytes); }
    TBytes FarReceive(std::size_t n, std::chrono::milliseconds limit) {
        return Far.Receive(n, limit);
    }
    void FarGone() { Far.Gone(); }
};

// The line as it is: the base line itself.
template <typename TEnd> struct TPlain : TEnd {
    static std::string Name() { return TEnd::Kind; }
    TLine& Line() { return TEnd::Base(); }
};
// The monitor's recording line over the base line: its tap copies every call.
template <typename TEnd> struct TRecorded : TEnd {
    static std::string Name() { return std::string("Recorded") + TEnd::Kind; }
    monitor::TLineRecorder Recorder;
    monitor::TRecordingLine Recording{TEnd::Base(), Recorder};
    TLine& Line() { return Recording; }
};

template <typename T> class LineContractTest : public testing::Test {
protected:
    T End;
};

using TLines = testing::Types<TPlain<TMemoryEnd>, TRecorded<TMemoryEnd>, TPlain<TCommEnd<TPtyFar>>,
                              TRecorded<TCommEnd<TPtyFar>>, TPlain<TCommEnd<TSocketFar>>,
                              TRecorded<TCommEnd<TSocketFar>>, TPlain<TCommEnd<TRfc2217Far>>,
                              TRecorded<TCommEnd<TRfc2217Far>>>;
class TLineNames {
public:
    template <typename T> static std::string GetName(int) { return T::Name(); }
};
TYPED_TEST_SUITE(LineContractTest, TLines, TLineNames);

// The file service flushes the echo of a frame and then pauses: the echo must be on the far
// end while the pause lasts, not only once the command is over.
TYPED_TEST(LineContractTest, FlushPutsWhatWasWrittenOnTheFarEndBeforeThePause) {
    auto& end = this->End;
    const TBytes echo{0x21, 0x00, 0xFF};
    TBytes seen;
    end.Serve([&] {
        end.Line().Write(echo.data(), static_cast<int>(echo.size()));
        end.Line().Flush();
        seen = end.FarReceive(echo.size(), 2s); // the pause: the command has not ended
    });
    EXPECT_EQ(seen, echo);
}

TYPED_TEST(LineContractTest, ReadEndsByItsTimeOutAndTakesWhatCame) {
    auto& end = this->End;
    int quiet = -1;
    double took = -1;
    TBytes got;
    end.Serve([&] {
        std::uint8_t buf[8];
        const auto t0 = TClock::now();
        quiet = end.Line().Read(buf, sizeof buf);
        took = Seconds(TClock::now() - t0);
        end.FarSend({0x30, 0x31});
        const auto deadline = TClock::now() + 3s;
        while (got.size() < 2 && TClock::now() < deadline) {
            const int n = end.Line().Read(buf, static_cast<int>(2 - got.size()));
            got.insert(got.end(), buf, buf + n);
        }
    });
    EXPECT_EQ(quiet, 0);
    EXPECT_GE(took, TypeParam::ReadTimeOut * 0.9);
    // Above: a hang, not a busy machine (a line without a time-out answers at once).
    EXPECT_LT(took, std::max(TypeParam::ReadTimeOut, 0.1) * HangFactor);
    EXPECT_EQ(got, (TBytes{0x30, 0x31}));
}

TYPED_TEST(LineContractTest, ALineThatFailedRaisesNeverReportsATimeOut) {
    auto& end = this->End;
    bool raised = false;
    end.Serve([&] {
        end.FarGone();
        const auto deadline = TClock::now() + 3s;
        while (!raised && TClock::now() < deadline) {
            try {
                const std::uint8_t b = 0x20;
                end.Line().Write(&b, 1);
                end.Line().Flush();
                std::uint8_t in = 0;
                end.Line().Read(&in, 1);
            } catch (const std::exception&) {
                raised = true;
            }
        }
    });
    EXPECT_TRUE(raised);
}

} // namespace
} // namespace protocol
