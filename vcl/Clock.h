// Where the time comes from. Code that measures spans or stamps the time of day takes a clock,
// so that what it measures can be checked against a clock that only moves when told to.
#pragma once

#include <chrono>

namespace vcl {

class TClock {
public:
    using TTimePoint = std::chrono::steady_clock::time_point;
    using TWallTime = std::chrono::system_clock::time_point;

    virtual ~TClock() = default;
    // Monotonic: spans are measured on this.
    virtual TTimePoint Now() const = 0;
    // The time of day, for what is shown or written with a date.
    virtual TWallTime WallNow() const = 0;

    // The machine's own clocks.
    static const TClock& System();
};

class TSystemClock final : public TClock {
public:
    TTimePoint Now() const override { return std::chrono::steady_clock::now(); }
    TWallTime WallNow() const override { return std::chrono::system_clock::now(); }
};

inline const TClock& TClock::System() {
    static const TSystemClock clock; // holds no state: shared by every user
    return clock;
}

} // namespace vcl
