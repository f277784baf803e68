/*
 * Checks that the medians come from a window of the latest hundred samples, kept separately for
 * turnarounds and round trips.
 */
#include "monitor/BlockTimes.h"

#include <gtest/gtest.h>

namespace monitor {
namespace {

TEST(BlockTimesTest, MedianOfTheLastHundredBlocksAcrossCommands) {
    TBlockTimes times;
    EXPECT_FALSE(times.TurnaroundUs().has_value());
    TCommandRecord slow;
    slow.Turnarounds = 60;
    slow.RoundTrips = 1;
    for (int i = 0; i < 60; ++i)
        slow.TurnaroundUs[i] = 5000;
    slow.RoundTripUs[0] = 16000;
    times.Add(slow);
    EXPECT_EQ(times.TurnaroundUs(), 5000u);
    EXPECT_EQ(times.RoundTripUs(), 16000u);

    // A hundred faster blocks push every slow one out of the window.
    TCommandRecord fast;
    fast.Turnarounds = 100;
    for (int i = 0; i < 100; ++i)
        fast.TurnaroundUs[i] = static_cast<std::uint32_t>(100 + i % 3);
    times.Add(fast);
    // The samples cycle through 100, 101 and 102, appearing 34, 33 and 33 times, so the middle of
    // the sorted hundred is 101.
    EXPECT_EQ(times.TurnaroundUs(), 101u);
    EXPECT_EQ(times.RoundTripUs(), 16000u);
}

} // namespace
} // namespace monitor
