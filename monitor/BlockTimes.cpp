/*
 * Keeps the newest Window samples of two block timings, fed from command records, and computes
 * their medians on request.
 */
#include "monitor/BlockTimes.h"

#include <algorithm>
#include <vector>

namespace monitor {

void TBlockTimes::Add(const TCommandRecord& record) {
    Append(FTurnarounds, record.TurnaroundUs, record.Turnarounds);
    Append(FRoundTrips, record.RoundTripUs, record.RoundTrips);
}

void TBlockTimes::Append(std::deque<std::uint32_t>& samples, const std::uint32_t* values, int n) {
    for (int i = 0; i < n; ++i)
        samples.push_back(values[i]);
    while (samples.size() > Window)
        samples.pop_front();
}

std::optional<std::uint32_t> TBlockTimes::Median(const std::deque<std::uint32_t>& samples) {
    if (samples.empty())
        return std::nullopt;
    // nth_element reorders its input, so it works on a copy; the deque must stay in order of
    // arrival for the oldest to be dropped first.
    std::vector<std::uint32_t> sorted(samples.begin(), samples.end());
    // For an even count this is the upper of the two middle values: 10, 20, 30, 40 gives 30.
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

} // namespace monitor
