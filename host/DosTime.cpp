#include "host/DosTime.h"

#include <algorithm>

namespace host {

namespace {

constexpr int FirstYear = 1980;
constexpr int LastYear = FirstYear + 127; // seven bits of year

constexpr TDosDateTime Pack(int year, int month, int day, int hour, int minute,
                            int second) noexcept {
    return TDosDateTime{static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2)),
                        static_cast<std::uint16_t>(((year - FirstYear) << 9) | (month << 5) | day)};
}

constexpr TDosDateTime Earliest = Pack(FirstYear, 1, 1, 0, 0, 0);
constexpr TDosDateTime Latest = Pack(LastYear, 12, 31, 23, 59, 58);

} // namespace

TDosDateTime DosDateTimeFromTime(std::time_t t) noexcept {
    std::tm local{};
    // Only moments too far out for the host's calendar fail; they lie beyond either end.
    if (localtime_r(&t, &local) == nullptr)
        return t < 0 ? Earliest : Latest;
    const int year = local.tm_year + 1900;
    if (year < FirstYear)
        return Earliest;
    if (year > LastYear)
        return Latest;
    // A leap second (tm_sec 60) would not fit the five bits of seconds.
    return Pack(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                std::min(local.tm_sec, 59));
}

} // namespace host
