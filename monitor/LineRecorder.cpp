/*
 * Gathers what passes on the line into one reused record per command and hands a copy on when the
 * command ends. BeforeRead or a write starts it through Begin; the note calls add bytes and
 * timings, the service's events add code, blocks and refusals, and CommandEnded closes it through
 * Finish. Finish updates the counters either way, but trace text and ring entry need FDetail. The
 * record belongs to the feeding thread; other threads see atomics, the ring and the locked trace
 * file.
 */
#include "monitor/LineRecorder.h"

#include "monitor/CommandRow.h"

#include <algorithm>
#include <cstring>

namespace monitor {

namespace {
// The result has 32 bits, so the span is clamped: a negative one gives 0, and one past 4294967295
// µs, about 71.6 minutes, stays there instead of wrapping to a small number.
std::uint32_t Microseconds(std::chrono::steady_clock::duration span) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(us, 0, UINT32_MAX));
}
} // namespace

TLineRecorder::TLineRecorder(const vcl::TClock& clock, std::size_t ringCapacity)
    : FClock(clock), FRing(ringCapacity) {}

void TLineRecorder::Begin() {
    FInCommand = true;
    // Decided once per command, so its timings are never half there: watching switched on in the
    // middle yields no record for it unless tracing had already asked for detail.
    FDetail = FWatching.load(std::memory_order_relaxed) || FTracing.load(std::memory_order_relaxed);
    FBlocks = false;
    FKeepLimit = FDetail ? RecordKeptBytes : CountedKeptBytes;
    FLastWasWrite = false;
    FAnyWrite = false;
    FCode = FSelector = 0;
    FBlockCount = FRetryCount = 0;
    FTurnCount = FTripCount = 0;
    FCurrent.BytesIn = FCurrent.BytesOut = 0;
    // Only the counts go back to zero; the arrays keep old bytes, so readers must stop at KeptIn
    // and KeptOut.
    FCurrent.KeptIn = FCurrent.KeptOut = 0;
    FCurrent.ReadOnly = false;
    FCurrent.UnknownPath = false;
    FCurrent.Codepage = static_cast<std::uint16_t>(FCodepage.load(std::memory_order_relaxed));
    if (FDetail) {
        FStart = FClock.Now();
        FCurrent.StartUs = std::chrono::duration_cast<std::chrono::microseconds>(
                               FClock.WallNow().time_since_epoch())
                               .count();
    }
}

void TLineRecorder::Keep(std::uint8_t* kept, std::uint16_t& count, const void* buffer, int n) {
    // A buffer may be cut: with a limit of 16 and 14 bytes kept, 5 new ones leave 2 copied, while
    // the caller's byte total still grows by 5.
    const int room = FKeepLimit - count;
    const int take = std::min(n, room);
    if (take > 0) {
        std::memcpy(kept + count, buffer, static_cast<std::size_t>(take));
        count = static_cast<std::uint16_t>(count + take);
    }
}

void TLineRecorder::NoteReadFully(const void* buffer, int got) {
    if (!FInCommand || got <= 0)
        return;
    Keep(FCurrent.In, FCurrent.KeptIn, buffer, got);
    FCurrent.BytesIn += static_cast<std::uint32_t>(got);
    if (FBlocks) {
        // The last read before the host's reply ends the peer's part: the turnaround runs
        // from there. A clock per read, not per byte.
        const TTimePoint now = FClock.Now();
        // BeforeRead set FReadStart. A read that timed out leaves FLastWasWrite set, so the next
        // BeforeRead starts the span again. The index wraps, so a long transfer keeps its latest
        // RecordSamples values, not necessarily in time order.
        if (FLastWasWrite)
            FCurrent.RoundTripUs[FTripCount++ % RecordSamples] = Microseconds(now - FReadStart);
        FLastRead = now;
    }
    FLastWasWrite = false;
}

void TLineRecorder::NoteWriteFully(const void* buffer, int count) {
    if (count <= 0)
        return;
    if (!FInCommand)
        Begin();
    Keep(FCurrent.Out, FCurrent.KeptOut, buffer, count);
    FCurrent.BytesOut += static_cast<std::uint32_t>(count);
    // The command's first reply follows the dispatcher's fixed pause: not a turnaround.
    if (FBlocks && !FLastWasWrite && FAnyWrite)
        FCurrent.TurnaroundUs[FTurnCount++ % RecordSamples] =
            Microseconds(FClock.Now() - FLastRead);
    FLastWasWrite = true;
    FAnyWrite = true;
}

void TLineRecorder::PublishLive() {
    constexpr auto relaxed = std::memory_order_relaxed;
    const TCommandRecord& r = FCurrent;
    FLiveIn.store(r.BytesIn, relaxed);
    FLiveOut.store(r.BytesOut, relaxed);
    FLiveBlocks.store(FBlockCount, relaxed);
    // Stored last: the release pairs with the acquire in Live, so a reader that sees this head
    // also sees counts at least as new. Selector 2 and code 0x41 pack to 0x10241; bit 16 keeps
    // code 0 with selector 0 apart from idle.
    FLiveHead.store(0x10000u | std::uint32_t{FSelector} << 8 | FCode, std::memory_order_release);
}

TLineRecorder::TLive TLineRecorder::Live() const {
    TLive live;
    const std::uint32_t head = FLiveHead.load(std::memory_order_acquire);
    live.Running = (head & 0x10000u) != 0;
    if (!live.Running)
        return live;
    live.Code = static_cast<std::uint8_t>(head);
    live.Selector = static_cast<std::uint8_t>(head >> 8);
    live.BytesIn = FLiveIn.load(std::memory_order_relaxed);
    live.BytesOut = FLiveOut.load(std::memory_order_relaxed);
    live.Blocks = FLiveBlocks.load(std::memory_order_relaxed);
    return live;
}

void TLineRecorder::CommandBegan(const protocol::TCommandStart& start) {
    FCode = start.Command->Code;
    FSelector = static_cast<std::uint8_t>(start.Slot >= 0 ? start.Slot : start.Drive);
    const bool transfer = protocol::IsBlockTransfer(FCode);
    FBlocks = FDetail && transfer;
    if (transfer)
        FTransfer.store(true, std::memory_order_relaxed);
}

TLineRecorder::TLast TLineRecorder::LastCommand() const {
    const std::uint32_t last = FLast.load(std::memory_order_relaxed);
    return {(last & 0x10000u) != 0, static_cast<std::uint8_t>(last),
            static_cast<TOutcome>(static_cast<std::uint8_t>(last >> 8))};
}

void TLineRecorder::BlockMoved(protocol::TBlockDirection /*direction*/, std::uint8_t /*count*/,
                               protocol::TBlockAnswer answer) {
    // A block answered Again counts as a block and as a retry: ten blocks with one repeated give
    // 11 and 1.
    ++FBlockCount;
    FRetryCount += answer == protocol::TBlockAnswer::Again;
    if (FBlocks)
        PublishLive(); // once per block
}

void TLineRecorder::ReadOnlyRefused(int /*drive*/) {
    FCurrent.ReadOnly = true;
}

void TLineRecorder::DirectoryRefused(int /*drive*/) {
    FCurrent.UnknownPath = true;
}

void TLineRecorder::CommandEnded(protocol::TCommandEnd end, std::uint8_t /*errorByte*/) {
    if (!FInCommand)
        return;
    switch (end) {
    case protocol::TCommandEnd::Done:
        return Finish(TOutcome::Ok);
    case protocol::TCommandEnd::ErrorReply:
        return Finish(TOutcome::Error);
    case protocol::TCommandEnd::TimeOut:
        return Finish(TOutcome::TimeOut);
    case protocol::TCommandEnd::UnknownFrame:
        return Finish(TOutcome::Unknown);
    case protocol::TCommandEnd::LineLost:
        return Finish(TOutcome::LineFailure);
    }
}

void TLineRecorder::Finish(TOutcome outcome) {
    FInCommand = false;
    FTransfer.store(false, std::memory_order_relaxed);
    if (FBlocks)
        FLiveHead.store(0, std::memory_order_release);
    TCommandRecord& r = FCurrent;
    r.Outcome = outcome;
    // In[0] is read only when a byte was kept, as the array may still hold an earlier command's.
    // The outcome starts at bit 8, and bit 16 tells an ended command from none yet.
    FLast.store(0x10000u | static_cast<std::uint32_t>(outcome) << 8 | (r.KeptIn > 0 ? r.In[0] : 0u),
                std::memory_order_relaxed);
    // Numbered even when no record leaves, so unwatched or dropped commands show as gaps in the
    // sequence.
    r.Sequence = ++FSequence;
    r.Blocks = FBlockCount;
    r.Retries = FRetryCount;

    auto& c = FCounters;
    constexpr auto relaxed = std::memory_order_relaxed;
    c.Commands.fetch_add(1, relaxed);
    c.BytesIn.fetch_add(r.BytesIn, relaxed);
    c.BytesOut.fetch_add(r.BytesOut, relaxed);
    if (r.Blocks > 0)
        c.Blocks.fetch_add(r.Blocks, relaxed);
    if (r.Retries > 0)
        c.Retries.fetch_add(r.Retries, relaxed);
    if (outcome == TOutcome::TimeOut)
        c.TimeOuts.fetch_add(1, relaxed);
    else if (outcome == TOutcome::Unknown)
        c.UnknownFrames.fetch_add(1, relaxed);
    else if (outcome == TOutcome::Error)
        c.Errors.fetch_add(1, relaxed);
    if (!FDetail)
        return;

    r.DurationUs = Microseconds(FClock.Now() - FStart);
    r.Turnarounds = static_cast<std::uint16_t>(std::min<std::uint32_t>(FTurnCount, RecordSamples));
    r.RoundTrips = static_cast<std::uint16_t>(std::min<std::uint32_t>(FTripCount, RecordSamples));
    // Both flags are read again here, so tracing or watching ended during the command already
    // holds for it.
    if (FTracing.load(relaxed))
        FTrace.Append(RecordText(r));
    if (FWatching.load(relaxed))
        FRing.Push(r);
}

void TLineRecorder::NoteDeviceLost() {
    FCounters.DeviceLosses.fetch_add(1, std::memory_order_relaxed);
}

void TLineRecorder::SetWatching(bool watching) {
    FWatching.store(watching, std::memory_order_relaxed);
}

bool TLineRecorder::SetTraceFile(const std::string& path, std::uint64_t limit) {
    const bool ok = FTrace.SetFile(path, limit);
    // SetFile also succeeds for an empty path, which ends tracing, so ok alone would leave the
    // flag on.
    FTracing.store(ok && !path.empty(), std::memory_order_relaxed);
    return ok;
}

TLineCounters TLineRecorder::Counters() const {
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto& c = FCounters;
    // Each value is loaded by itself, so a command finishing meanwhile may show in Commands but
    // not yet in BytesIn.
    TLineCounters counters;
    counters.Commands = c.Commands.load(relaxed);
    counters.BytesIn = c.BytesIn.load(relaxed);
    counters.BytesOut = c.BytesOut.load(relaxed);
    counters.Blocks = c.Blocks.load(relaxed);
    counters.Retries = c.Retries.load(relaxed);
    counters.TimeOuts = c.TimeOuts.load(relaxed);
    counters.UnknownFrames = c.UnknownFrames.load(relaxed);
    counters.Errors = c.Errors.load(relaxed);
    counters.DeviceLosses = c.DeviceLosses.load(relaxed);
    counters.Dropped = FRing.Dropped();
    return counters;
}

} // namespace monitor
