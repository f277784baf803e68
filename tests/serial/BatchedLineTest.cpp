// The batching layer on its own, over the termios device on a pseudo-terminal: when held
// bytes leave, what read-ahead takes, and the system calls that saves.
#include "serial/BatchedLine.h"
#include "line/TermiosDevice.h"
#include "tests/support/PtyPair.h"
#include "tests/support/SysCalls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TBytes = std::vector<std::uint8_t>;
using TResult = TBatchedLine::TResult;

// Works the batching layer directly on a real terminal device, with no component or watcher above
// it, so what reaches the far end depends on the calls each test makes.
class BatchedLineTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Pty.Ok());
        ASSERT_TRUE(Device.Open(Pty.SlavePath)) << Device.LastError();
        Line.SetDevice(&Device);
    }
    // Bytes the far end has now, without waiting for more.
    TBytes Arrived() { return Pty.Receive(4096, 50ms); }
    TResult Write(const TBytes& bytes) {
        return Line.Write(bytes.data(), static_cast<int>(bytes.size()));
    }

    // Declared in the order they depend on each other. Destruction runs backwards, so Line goes
    // before the Device it points to, and Device before the pty it has open.
    TPtyPair Pty;
    line::TTermiosDevice Device;
    TBatchedLine Line;
};

TEST_F(BatchedLineTest, HeldOnlyInsideAHandlerAndSentWhenItEndsHoweverItEnds) {
    EXPECT_FALSE(Line.InHandler());
    EXPECT_EQ(Write({0x01}), TResult::Done);
    EXPECT_EQ(Arrived(), TBytes{0x01}) << "outside a handler: at once";

    const struct {
        const char* name;
        bool raises;
    } rows[] = {{"returns", false}, {"raises", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            // The scope lives inside the try block, so in the raising row stack unwinding destroys
            // it before the catch body runs. The checks after the catch then see the state left by
            // the destructor alone, without End having been called.
            TBatchedLine::THandlerScope handler(Line);
            EXPECT_TRUE(Line.InHandler());
            EXPECT_EQ(Write({0x02, 0x03}), TResult::Done);
            EXPECT_EQ(Write({0x04}), TResult::Done);
            EXPECT_EQ(Arrived(), TBytes{}) << "held while the handler runs";
            if (row.raises)
                throw std::runtime_error("handler failed");
            EXPECT_EQ(handler.End(), TResult::Done);
        } catch (const std::runtime_error&) {
        }
        EXPECT_FALSE(Line.InHandler());
        EXPECT_EQ(Arrived(), (TBytes{0x02, 0x03, 0x04}));
    }
}

TEST_F(BatchedLineTest, HeldBytesLeaveAtAFlushAndBeforeTheQueueSizeIsPassed) {
    // With room for 4, the first write holds 3 bytes. Adding 2 would make 5, so the 3 are sent
    // first and 4, 5 become the new held bytes until the Flush.
    Line.SetQueueSize(4);
    TBatchedLine::THandlerScope handler(Line);
    EXPECT_EQ(Write({1, 2, 3}), TResult::Done);
    EXPECT_EQ(Write({4, 5}), TResult::Done);
    EXPECT_EQ(Arrived(), (TBytes{1, 2, 3})) << "the earlier bytes, before more than 4 are held";
    EXPECT_EQ(Line.Flush(), TResult::Done);
    EXPECT_EQ(Arrived(), (TBytes{4, 5}));
    Line.Purge();
    EXPECT_EQ(handler.End(), TResult::Done);
}

TEST_F(BatchedLineTest, ReadSendsWhatIsHeldBeforeItWaits) {
    TBatchedLine::THandlerScope handler(Line);
    EXPECT_EQ(Write({0x21}), TResult::Done);
    std::uint8_t b = 0;
    // The far end answers only what it has seen; a Read that waited first would time out.
    std::thread far([&] {
        // The answer is sent only if 0x21 arrives. If Read kept the byte back, this side would
        // give up after 2 s and Read would return 0 instead of 1.
        if (Pty.Receive(1, 2s) == TBytes{0x21})
            Pty.Send({0x06});
    });
    EXPECT_EQ(Line.Read(&b, 1, 2000), 1);
    far.join();
    EXPECT_EQ(b, 0x06);
}

TEST_F(BatchedLineTest, ReadTakesWhatWaitsAheadInOneCallAndRaisesNothingForIt) {
    ASSERT_TRUE(Pty.Send({1, 2, 3, 4, 5}));
    line::TCommStatus st;
    // All five bytes must be queued in the driver before the first Read. Otherwise that Read could
    // take fewer, and both Buffered() == 4 and the count of one system call would fail.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (Device.ClearError(st) && st.InQue < 5 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_EQ(st.InQue, 5u);

    std::uint8_t one = 0;
    // Counted from here, after the polling loop, so the difference covers the two Reads alone.
    const TSysCalls before = TSysCalls::Now();
    EXPECT_EQ(Line.Read(&one, 1, 1000), 1);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(Line.Buffered(), 4u);
    std::uint8_t rest[4] = {};
    EXPECT_EQ(Line.Read(rest, 4, 1000), 4);
    EXPECT_EQ(TSysCalls::Now().Since(before).Reads, 1u) << "five bytes, one read";
    EXPECT_EQ(TBytes(rest, rest + 4), (TBytes{2, 3, 4, 5}));
    EXPECT_EQ(Line.Delivered(), 5u);
    EXPECT_EQ(Line.Buffered(), 0u);

    // Nothing more: the deadline ends the Read with the buffer as it was.
    std::uint8_t untouched = 0xA5;
    // A passed deadline gives 0 and a hang-up gives -1, so a caller can tell a silent line from a
    // lost one.
    EXPECT_EQ(Line.Read(&untouched, 1, 100), 0);
    EXPECT_EQ(untouched, 0xA5);
    Pty.CloseMaster();
    EXPECT_EQ(Line.Read(&untouched, 1, 1000), -1) << "a hang-up";
}

} // namespace
