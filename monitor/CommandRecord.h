// One command as the recorder saw it on the line: a fixed-size record, so the watcher can
// hand it to the window through a ring without allocating.
#pragma once

#include <cstdint>

namespace monitor {

enum class TOutcome : std::uint8_t {
    Ok,
    Error,       // the error reply went out
    TimeOut,     // a byte did not come in time; the command was abandoned
    Unknown,     // the frame named no command, slot or drive: nothing was answered
    LineFailure, // the line itself failed (a lost device, a port that closed)
};

// The beginning of each direction is kept byte for byte; the counts say how much there was.
inline constexpr int RecordKeptBytes = 512;
// Block timings of the command's last exchanges, for the medians over recent blocks.
inline constexpr int RecordSamples = 100;

struct TCommandRecord {
    std::uint64_t Sequence = 0; // 1 for the first command since start
    std::int64_t StartUs = 0;   // wall clock at the first byte, microseconds since the epoch
    std::uint32_t DurationUs = 0;
    std::uint32_t BytesIn = 0;  // from the pocket computer
    std::uint32_t BytesOut = 0; // to the pocket computer
    std::uint32_t Blocks = 0;   // data blocks of a Read, Veryfy or Write
    std::uint32_t Retries = 0;  // blocks of a Write sent again after a checksum failure
    std::uint16_t KeptIn = 0;
    std::uint16_t KeptOut = 0;
    std::uint16_t Turnarounds = 0; // valid entries of TurnaroundUs
    std::uint16_t RoundTrips = 0;  // valid entries of RoundTripUs
    TOutcome Outcome = TOutcome::Ok;
    bool ReadOnly = false;      // refused because its drive is read-only
    bool UnknownPath = false;   // an Initialize whose directory the drive could not take
    std::uint16_t Codepage = 0; // the names' code page on the line (0: bytes as they are)
    std::uint32_t TurnaroundUs[RecordSamples] = {}; // peer's last byte to the host's reply
    std::uint32_t RoundTripUs[RecordSamples] = {};  // host's last byte to the peer's answer
    std::uint8_t In[RecordKeptBytes] = {};
    std::uint8_t Out[RecordKeptBytes] = {};
};

} // namespace monitor
