// A line held in memory: what the far end sent waits in a queue, what was written is
// kept. A read with nothing queued is a time-out at once, so tests and fuzzers never wait.
// Cut() plays a line that failed: every later Read and Write raises, as a device gone does.
#pragma once

#include "protocol/Line.h"

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <span>
#include <vector>

namespace protocol {

class TMemoryLine : public TLine {
public:
    void Feed(std::span<const std::uint8_t> bytes) {
        FInput.insert(FInput.end(), bytes.begin(), bytes.end());
    }
    void Feed(std::initializer_list<std::uint8_t> bytes) { FInput.insert(FInput.end(), bytes); }
    void Cut() noexcept { FCut = true; }

    // At most this many bytes per Read (0: no limit), as a real line hands out what has
    // arrived so far rather than what was asked for.
    void SetReadLimit(int bytes) noexcept { FReadLimit = bytes; }

    int Read(void* buf, int count) override;
    void Write(const void* buf, int count) override;
    void Flush() override {} // a Write is with the far end at once: nothing is held

    // Bytes written since the last Take, and clears them.
    std::vector<std::uint8_t> Take();
    const std::vector<std::uint8_t>& Written() const noexcept { return FOutput; }
    std::size_t Pending() const noexcept { return FInput.size(); }
    int TimeOuts() const noexcept { return FTimeOuts; }

private:
    std::deque<std::uint8_t> FInput;
    std::vector<std::uint8_t> FOutput;
    int FTimeOuts = 0;
    int FReadLimit = 0;
    bool FCut = false;
};

} // namespace protocol
