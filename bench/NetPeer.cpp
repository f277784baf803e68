/*
 * Runs the far end of a block transfer in lockstep over one network line: a block moves, then a
 * single acknowledgement byte goes the other way. Both transfers open their own line through
 * Connect, and the first failed or short exchange ends them with false. Lengths are checked, but
 * the contents of blocks and acknowledgements are not.
 */
#include "bench/NetPeer.h"

#include "line/NetLine.h"

#include <cstdint>
#include <vector>

namespace qevw::bench {

namespace {

constexpr int kWaitMs = 5000;

// Connected, it says so with one byte: what the pocket side sends before ser2net has a client
// would be dropped.
bool Connect(line::TNetLine& line, const std::string& url) {
    line::TLineState state;
    state.BaudRate = 460800;
    const std::uint8_t ready = 0x52;
    return line.Open(url) && line.SetState(state) &&
           line.Write(&ready, 1, line::DeadlineIn(kWaitMs)) == 1;
}

// ReadSome may return part of the bytes, so the rest is asked for again. The deadline is renewed
// per call: it limits silence, not the whole read.
bool ReadExactly(line::TNetLine& line, std::uint8_t* into, std::size_t count) {
    for (std::size_t got = 0; got < count;) {
        const int n =
            line.ReadSome(into + got, static_cast<int>(count - got), line::DeadlineIn(kWaitMs));
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool NetReadPeer(const std::string& url, std::size_t blocks) {
    line::TNetLine line;
    if (!Connect(line, url))
        return false;
    std::vector<std::uint8_t> block(130, 0);
    // Count, data and sum make 1 + 128 + 1 = 130; zero data sums to zero, so one buffer serves all
    // blocks.
    block[0] = 128;
    std::uint8_t ack = 0;
    std::uint8_t request[4]; // as the program, the blocks follow the pocket side's request
    if (!ReadExactly(line, request, sizeof request))
        return false;
    for (std::size_t i = 0; i < blocks; ++i)
        if (line.Write(block.data(), 130, line::DeadlineIn(kWaitMs)) != 130 ||
            !ReadExactly(line, &ack, 1))
            return false;
    // The end block is a lone zero count without a sum byte, and is acknowledged too.
    const std::uint8_t end = 0;
    return line.Write(&end, 1, line::DeadlineIn(kWaitMs)) == 1 && ReadExactly(line, &ack, 1);
}

bool NetWritePeer(const std::string& url, std::size_t blocks, std::size_t size) {
    line::TNetLine line;
    if (!Connect(line, url))
        return false;
    std::vector<std::uint8_t> block(size);
    const std::uint8_t ack = 0x20;
    for (std::size_t i = 0; i < blocks; ++i)
        if (!ReadExactly(line, block.data(), size) ||
            line.Write(&ack, 1, line::DeadlineIn(kWaitMs)) != 1)
            return false;
    return true;
}

} // namespace qevw::bench
