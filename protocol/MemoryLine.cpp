/*
 * Plays a line with two buffers: Read consumes the front of what Feed queued, Write appends to
 * what Take hands over.
 */
#include "protocol/MemoryLine.h"

#include <algorithm>
#include <stdexcept>

namespace protocol {

int TMemoryLine::Read(void* buf, int count) {
    if (FCut)
        throw std::runtime_error("the memory line is cut");
    if (count <= 0)
        return 0;
    // With 10 bytes queued, a limit of 4 and a count of 8, this delivers 4 and leaves 6.
    if (FReadLimit > 0)
        count = std::min(count, FReadLimit);
    const auto n = std::min(FInput.size(), static_cast<std::size_t>(count));
    if (n == 0) {
        // Reads of no bytes returned earlier, so only an empty queue counts.
        ++FTimeOuts;
        return 0;
    }
    auto* out = static_cast<std::uint8_t*>(buf);
    std::copy_n(FInput.begin(), n, out);
    FInput.erase(FInput.begin(), FInput.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
}

void TMemoryLine::Write(const void* buf, int count) {
    if (FCut)
        throw std::runtime_error("the memory line is cut");
    if (count <= 0)
        return;
    const auto* in = static_cast<const std::uint8_t*>(buf);
    FOutput.insert(FOutput.end(), in, in + count);
}

std::vector<std::uint8_t> TMemoryLine::Take() {
    std::vector<std::uint8_t> out;
    // Leaves FOutput empty without copying the bytes.
    out.swap(FOutput);
    return out;
}

} // namespace protocol
