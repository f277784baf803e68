// A recorded command as the monitor shows it: one row of texts, and the exact bytes of
// both directions as hex. The same texts go to the trace file and to "Save...".
#pragma once

#include "monitor/CommandRecord.h"

#include <cstdint>
#include <string>

namespace monitor {

struct TCommandRow {
    std::string Time;      // local time of the first byte, to the millisecond
    std::string Target;    // "#3" for a handle (with the drive for Create and Open), "B:"
    std::string Name;      // the command's name, or its code when it names none
    std::string Arguments; // decoded: names, mode, length, offset
    std::string Result;    // ok (with what came back), error byte, time-out, ...
    std::uint32_t BytesIn = 0;
    std::uint32_t BytesOut = 0;
    std::uint32_t DurationUs = 0;
};

TCommandRow DecodeCommand(const TCommandRecord& record);

// Bytes as hex, 16 to a line; when total passes what was kept, a last line says how many
// more there were.
std::string HexBytes(const std::uint8_t* bytes, int kept, std::uint32_t total,
                     const char* indent = "");

// One line for the row, and the row with both directions' hex beneath it.
std::string RowText(const TCommandRow& row);
std::string RecordText(const TCommandRecord& record);

} // namespace monitor
