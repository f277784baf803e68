/*
 * Checks a fixed-size ring first with plain numbers in one thread, then with large records between
 * a writer and a reader thread. Both tests rest on the same rule: a push into a full ring fails
 * and is counted, and what is already stored stays untouched. Entries received and entries dropped
 * must therefore add up to entries pushed.
 */
#include "monitor/RecordRing.h"
#include "monitor/CommandRecord.h"

#include <gtest/gtest.h>

#include <thread>

namespace monitor {
namespace {

TEST(RecordRingTest, WrapsAroundAndDropsWhatDoesNotFit) {
    TRecordRing<int> ring(4);
    int next = 0, expected = 0, value = -1;
    // Many times round the ring, never more than three ahead.
    for (int round = 0; round < 10; ++round) {
        // Ten rounds of three send 30 values through four places, so the same places are reused
        // many times.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(ring.Push(next++));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(ring.Pop(value));
            EXPECT_EQ(value, expected++);
        }
    }
    EXPECT_FALSE(ring.Pop(value));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(ring.Push(100 + i));
    EXPECT_FALSE(ring.Push(200)); // full: dropped, the older entries stay
    EXPECT_EQ(ring.Dropped(), 1u);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ring.Pop(value));
        EXPECT_EQ(value, 100 + i);
    }
    EXPECT_THROW(TRecordRing<int>(6), std::invalid_argument);
}

// The watcher and the window at once: every record arrives whole, in order, or is counted
// as dropped. Run under ThreadSanitizer too.
TEST(RecordRingTest, ConcurrentWriterAndReaderSeeWholeRecords) {
    constexpr std::uint64_t total = 20000;
    // Eight places for 20000 records let the writer overrun the reader, so drops may happen.
    TRecordRing<TCommandRecord> ring(8);
    std::thread writer([&] {
        TCommandRecord record;
        // Numbering starts at 1 so that the first record is already greater than the reader's
        // initial last of 0.
        for (std::uint64_t n = 1; n <= total; ++n) {
            record.Sequence = n;
            // Every marked field is derived from n, so a record mixed from two pushes would fail
            // the reader's comparisons.
            record.BytesIn = static_cast<std::uint32_t>(n * 3);
            for (int i = 0; i < RecordKeptBytes; i += 64)
                record.In[i] = static_cast<std::uint8_t>(n + static_cast<std::uint64_t>(i));
            record.Out[RecordKeptBytes - 1] = static_cast<std::uint8_t>(n);
            ring.Push(record);
        }
    });
    std::uint64_t received = 0, last = 0;
    TCommandRecord record;
    // A failed ASSERT returns from the lambda only, so the writer is still joined below.
    auto drain = [&] {
        while (ring.Pop(record)) {
            ++received;
            // Greater, not exactly one more: dropped records leave gaps in the sequence.
            ASSERT_GT(record.Sequence, last);
            last = record.Sequence;
            ASSERT_EQ(record.BytesIn, record.Sequence * 3);
            for (int i = 0; i < RecordKeptBytes; i += 64)
                ASSERT_EQ(record.In[i], static_cast<std::uint8_t>(record.Sequence +
                                                                  static_cast<std::uint64_t>(i)));
            ASSERT_EQ(record.Out[RecordKeptBytes - 1], static_cast<std::uint8_t>(record.Sequence));
        }
    };
    // The second condition ends the loop when the final record was itself dropped and last can
    // never reach total.
    while (last < total && received + ring.Dropped() < total)
        drain();
    writer.join();
    drain();
    EXPECT_EQ(received + ring.Dropped(), total);
    EXPECT_GT(received, 0u);
}

} // namespace
} // namespace monitor
