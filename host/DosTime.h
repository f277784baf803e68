// Host times in the packed 16-bit DOS forms the pocket computer's file system uses.
#pragma once

#include <cstdint>
#include <ctime>

namespace host {

struct TDosDateTime {
    std::uint16_t time; // bits 15-11 hour, 10-5 minute, 4-0 seconds / 2
    std::uint16_t date; // bits 15-9 year - 1980, 8-5 month, 4-0 day
};

// The moment t in local time (the TZ in effect). The forms cannot hold moments before
// 1980-01-01 00:00:00 or after 2107-12-31 23:59:58; those give the nearest end instead.
TDosDateTime DosDateTimeFromTime(std::time_t t) noexcept;

} // namespace host
