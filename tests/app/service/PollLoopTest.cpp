// The loop of the program without a window: the loops' shared contract, and its timers on a
// clock the test moves.
#include "app/service/PollLoop.h"
#include "tests/app/service/EventLoopContract.h"
#include "tests/support/FakeClock.h"

#include <gtest/gtest.h>

INSTANTIATE_TYPED_TEST_SUITE_P(Poll, EventLoopContract, TPollLoop);

namespace {

using namespace std::chrono_literals;
using qevw::testsupport::TFakeClock;

TEST(PollLoopTest, TimerIsDueOnlyWhenTheLoopsClockSaysSo) {
    struct TRow {
        TLoopTimer::TMode Mode;
        std::vector<std::chrono::milliseconds> Steps; // each advance, then one round
        std::vector<int> Fired;                       // the count after each round
    };
    const TRow rows[] = {
        {TLoopTimer::TMode::Once, {0ms, 999ms, 1ms, 1000ms, 5000ms}, {0, 0, 1, 1, 1}},
        // Re-armed from when it fired; a late round fires once, not once per interval missed.
        {TLoopTimer::TMode::Repeat, {999ms, 1ms, 999ms, 1ms, 5000ms, 999ms}, {0, 1, 1, 2, 3, 3}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Mode == TLoopTimer::TMode::Once ? "once" : "repeat");
        TFakeClock clock;
        TPollLoop loop(clock);
        int fired = 0;
        auto timer = loop.MakeTimer([&] { ++fired; });
        timer->Start(1000ms, row.Mode);
        for (std::size_t i = 0; i < row.Steps.size(); ++i) {
            SCOPED_TRACE(i);
            clock.Advance(row.Steps[i]);
            loop.ProcessReady();
            EXPECT_EQ(fired, row.Fired[i]);
        }
    }
}

TEST(PollLoopTest, APostWakesTheLoopToFireATimerTheClockMovedPast) {
    TFakeClock clock;
    TPollLoop loop(clock);
    bool fired = false;
    auto timer = loop.MakeTimer([&] { fired = true; });
    timer->Start(std::chrono::hours(1), TLoopTimer::TMode::Once);
    // The loop waits an hour in poll as its clock tells it; the post wakes it to look again,
    // and the timer runs in the same round as the post.
    bool woken = false;
    std::thread mover([&] {
        clock.Advance(std::chrono::hours(1));
        loop.Post([&] { woken = true; });
    });
    loop.RunUntil([&] { return woken; });
    mover.join();
    EXPECT_TRUE(fired);
}

TEST(PollLoopTest, RestartingATimerPutsItsTimeOutOffByAWholeInterval) {
    TFakeClock clock;
    TPollLoop loop(clock);
    int fired = 0;
    auto timer = loop.MakeTimer([&] { ++fired; });
    timer->Start(100ms, TLoopTimer::TMode::Once);
    clock.Advance(90ms);
    timer->Start(100ms, TLoopTimer::TMode::Once);
    clock.Advance(90ms);
    loop.ProcessReady();
    EXPECT_EQ(fired, 0);
    clock.Advance(10ms);
    loop.ProcessReady();
    EXPECT_EQ(fired, 1);
}

} // namespace
