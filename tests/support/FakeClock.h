// A clock for tests that assert a duration: it stands still until the test moves it, so what
// the code measures is exactly what the test put in, however loaded the machine.
#pragma once

#include "vcl/Clock.h"

#include <atomic>
#include <chrono>

namespace qevw::testsupport {

class TFakeClock final : public vcl::TClock {
public:
    // The time of day the clock starts at: 2024-05-01 12:00:00 UTC.
    static constexpr std::chrono::sys_seconds WallStart{
        std::chrono::sys_days{std::chrono::year{2024} / 5 / 1}.time_since_epoch() +
        std::chrono::hours{12}};

    TTimePoint Now() const override { return TTimePoint{} + Elapsed(); }
    TWallTime WallNow() const override {
        return TWallTime{std::chrono::duration_cast<TWallTime::duration>(
            WallStart.time_since_epoch() + Elapsed())};
    }

    // Any thread.
    void Advance(std::chrono::nanoseconds span) {
        FNs.fetch_add(span.count(), std::memory_order_relaxed);
    }
    std::chrono::nanoseconds Elapsed() const {
        return std::chrono::nanoseconds{FNs.load(std::memory_order_relaxed)};
    }

private:
    std::atomic<std::int64_t> FNs{0};
};

} // namespace qevw::testsupport
