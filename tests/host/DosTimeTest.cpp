#include "host/DosTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <ostream>

namespace {

using host::DosDateTimeFromTime;

struct TTimeRow {
    const char* tz; // POSIX TZ strings: no time-zone database needed
    std::time_t t;
    std::uint16_t time;
    std::uint16_t date;
};

std::ostream& operator<<(std::ostream& os, const TTimeRow& row) {
    return os << row.tz << " @" << row.t;
}

class DosTimeTest : public testing::TestWithParam<TTimeRow> {};

TEST_P(DosTimeTest, PacksLocalTimeWithinTheRange) {
    const TTimeRow& row = GetParam();
    setenv("TZ", row.tz, 1);
    tzset();
    const host::TDosDateTime packed = DosDateTimeFromTime(row.t);
    EXPECT_EQ(packed.time, row.time);
    EXPECT_EQ(packed.date, row.date);
}

constexpr std::time_t Max = std::numeric_limits<std::time_t>::max();
constexpr std::time_t Min = std::numeric_limits<std::time_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Rows, DosTimeTest,
    testing::Values(
        // 2024-02-29 13:45:31: odd seconds halve downwards.
        TTimeRow{"UTC0", 1709214331, (13 << 11) | (45 << 5) | 15, (44 << 9) | (2 << 5) | 29},
        // The same moment at UTC+9: local time, 22:45:31.
        TTimeRow{"JST-9", 1709214331, (22 << 11) | (45 << 5) | 15, (44 << 9) | (2 << 5) | 29},
        // First representable moment, 1980-01-01 00:00:00, in UTC and at UTC+9.
        TTimeRow{"UTC0", 315532800, 0x0000, 0x0021}, TTimeRow{"JST-9", 315500400, 0x0000, 0x0021},
        // 1980-01-01 01:01:01 at UTC+9.
        TTimeRow{"JST-9", 315500400 + 3661, (1 << 11) | (1 << 5), 0x0021},
        // 1980-01-01 00:00:00 UTC is still 1979 at UTC-5: clamped.
        TTimeRow{"EST5", 315532800, 0x0000, 0x0021},
        // 1979-12-31 23:59:59, the epoch, before it, and the earliest time_t: clamped.
        TTimeRow{"UTC0", 315532799, 0x0000, 0x0021}, TTimeRow{"UTC0", 0, 0x0000, 0x0021},
        TTimeRow{"UTC0", -1, 0x0000, 0x0021}, TTimeRow{"UTC0", Min, 0x0000, 0x0021},
        // 2107-12-31 23:59:59 packs to :58; the next second and beyond are clamped there.
        TTimeRow{"UTC0", 4354819199, 0xBF7D, 0xFF9F}, TTimeRow{"UTC0", 4354819200, 0xBF7D, 0xFF9F},
        TTimeRow{"UTC0", Max, 0xBF7D, 0xFF9F},
        // 2107-12-31 20:00:00 UTC is already 2108 at UTC+9: clamped.
        TTimeRow{"JST-9", 4354819199 - 4 * 3600 + 1, 0xBF7D, 0xFF9F}));

} // namespace
