// The host turnaround and the line round trip over the most recent blocks, as medians.
#pragma once

#include "monitor/CommandRecord.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace monitor {

class TBlockTimes {
public:
    static constexpr std::size_t Window = 100;

    void Add(const TCommandRecord& record);
    // Microseconds; none before the first block.
    std::optional<std::uint32_t> TurnaroundUs() const { return Median(FTurnarounds); }
    std::optional<std::uint32_t> RoundTripUs() const { return Median(FRoundTrips); }

private:
    static void Append(std::deque<std::uint32_t>& samples, const std::uint32_t* values, int n);
    static std::optional<std::uint32_t> Median(const std::deque<std::uint32_t>& samples);

    std::deque<std::uint32_t> FTurnarounds;
    std::deque<std::uint32_t> FRoundTrips;
};

} // namespace monitor
