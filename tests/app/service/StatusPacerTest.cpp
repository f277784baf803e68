// How often the service's status goes to the manager: the first at once, then at most one
// per interval and only the latest, nothing twice.
#include "app/service/StatusPacer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TTime = TStatusPacer::TTime;

// A step: at ms, a text offered (or, with sent, sent with the readiness); then what Due
// gives at that moment.
struct TStep {
    // Counted from the start of the case, not from the step before.
    int ms;
    std::optional<std::string> offer;
    // Empty when Due must give nothing at that moment.
    std::optional<std::string> due;
    bool sent = false;
};

struct TCase {
    const char* name;
    std::vector<TStep> steps;
};

class StatusPacerTest : public testing::TestWithParam<TCase> {};

TEST_P(StatusPacerTest, SendsWhatIsDueWhenItIsDue) {
    TStatusPacer pacer(500ms);
    // A fixed time point stands in for the clock, so the intervals pass without any sleeping.
    const TTime start{};
    for (const TStep& step : GetParam().steps) {
        SCOPED_TRACE(step.ms);
        const TTime now = start + std::chrono::milliseconds(step.ms);
        // Sent records a text that has already gone out by another way: Due gives nothing for it,
        // yet the interval runs from it and the same text offered again is dropped.
        if (step.offer && step.sent)
            pacer.Sent(*step.offer, now);
        else if (step.offer)
            pacer.Offer(*step.offer);
        EXPECT_EQ(pacer.Due(now), step.due);
        // Due hands a text over once, so a second call at the same moment must come back empty.
        EXPECT_FALSE(pacer.Due(now)) << "given twice";
    }
}

// The last case shows where the interval starts: a goes at 0, b is offered at 400 and goes at 500,
// and c, offered at 600, waits until 1000, which is 500 after b went and not after it was offered.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusPacerTest,
    testing::Values(
        TCase{"FirstAtOnce", {{0, "a", "a"}}},
        TCase{"NothingOffered", {{0, {}, {}}, {1000, {}, {}}}},
        TCase{"OnlyTheLatestOfABurstAfterTheInterval",
              {{0, "a", "a"}, {10, "b", {}}, {20, "c", {}}, {499, {}, {}}, {500, {}, "c"}}},
        TCase{"AnOfferAfterTheIntervalGoesAtOnce", {{0, "a", "a"}, {700, "b", "b"}}},
        TCase{"TheSameTextNotTwice", {{0, "a", "a"}, {600, "a", {}}, {1200, {}, {}}}},
        TCase{"BackToTheShownTextDropsTheHeldOne",
              {{0, "a", "a"}, {10, "b", {}}, {20, "a", {}}, {600, {}, {}}}},
        TCase{"ReadinessCountsAsSent",
              {{0, "ready", {}, true}, {10, "ready", {}}, {20, "b", {}}, {500, {}, "b"}}},
        TCase{"PacedFromTheLastSendNotTheOffer",
              {{0, "a", "a"}, {400, "b", {}}, {500, {}, "b"}, {600, "c", {}}, {1000, {}, "c"}}}),
    [](const testing::TestParamInfo<TCase>& param) { return std::string(param.param.name); });

TEST(StatusPacerDueTest, TellsWhenTheHeldTextIsDue) {
    TStatusPacer pacer(500ms);
    const TTime start{};
    EXPECT_FALSE(pacer.NextDue());
    pacer.Offer("a");
    ASSERT_TRUE(pacer.NextDue());
    // Before anything has been sent there is no interval to wait out, so the due time only has to
    // be no later than the present.
    EXPECT_LE(*pacer.NextDue(), start);
    EXPECT_EQ(pacer.Due(start + 100ms), "a");
    EXPECT_FALSE(pacer.NextDue()) << "nothing held: the sender sleeps";
    pacer.Offer("b");
    // The text a went at 100 ms, so b is due at 100 + 500 = 600. Offer takes no time, so the due
    // moment rests on the last send alone.
    EXPECT_EQ(pacer.NextDue(), start + 600ms);
}

} // namespace
