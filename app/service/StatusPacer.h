// How often a status text goes out: at most one per interval, the first at once, a text
// equal to the last one sent not at all, and of those that come within an interval only
// the latest, when the interval is over. Time is the caller's.
#pragma once

#include <chrono>
#include <optional>
#include <string>

class TStatusPacer {
public:
    using TTime = std::chrono::steady_clock::time_point;
    explicit TStatusPacer(std::chrono::milliseconds interval) : FInterval(interval) {}

    // A new text; Due gives it when it may go.
    void Offer(std::string text);
    // A text that went out at now by another way (with the readiness): it counts as sent.
    void Sent(std::string text, TTime now);
    // The text to send now and mark as sent, if one is due.
    std::optional<std::string> Due(TTime now);
    // When the held text is due; nothing when none is held.
    std::optional<TTime> NextDue() const;

private:
    std::chrono::milliseconds FInterval;
    std::optional<TTime> FLastSent;
    std::string FLastText;
    std::optional<std::string> FHeld;
};
