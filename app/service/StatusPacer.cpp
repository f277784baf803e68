/*
 * Offer holds the newest text in place of an older one, and Due releases it through Sent once
 * NextDue's time has come.
 */
#include "app/service/StatusPacer.h"

void TStatusPacer::Offer(std::string text) {
    // FLastText starts out empty, so FLastSent is needed to let an empty first text through.
    if (text == FLastText && FLastSent)
        FHeld.reset(); // back to what the manager shows already
    else
        FHeld = std::move(text);
}

void TStatusPacer::Sent(std::string text, TTime now) {
    FLastText = std::move(text);
    FLastSent = now;
    FHeld.reset();
}

std::optional<std::string> TStatusPacer::Due(TTime now) {
    const std::optional<TTime> due = NextDue();
    if (!due || now < *due)
        return std::nullopt;
    std::string text = std::move(*FHeld);
    Sent(text, now);
    return text;
}

std::optional<TStatusPacer::TTime> TStatusPacer::NextDue() const {
    if (!FHeld)
        return std::nullopt;
    // Before the first send, the earliest possible time makes any now due.
    return FLastSent ? *FLastSent + FInterval : TTime::min();
}
