#include "monitor/LineRecorder.h"

#include "monitor/CommandCodes.h"
#include "monitor/CommandRow.h"

#include <algorithm>
#include <cstring>

namespace qevw {

namespace {
std::uint32_t Microseconds(std::chrono::steady_clock::duration span) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(us, 0, UINT32_MAX));
}
// The read and Veryfy header: code, selector, a byte the host ignores and the 24-bit length.
constexpr std::uint32_t ReadHeaderBytes = 6;
} // namespace

TLineRecorder::TLineRecorder(std::size_t ringCapacity) : FRing(ringCapacity) {}

void TLineRecorder::Begin() {
    FInCommand = true;
    FDetail = FWatching.load(std::memory_order_relaxed) || FTracing.load(std::memory_order_relaxed);
    FBlocks = false;
    FCountReplies = false;
    FKeepLimit = FDetail ? RecordKeptBytes : CountedKeptBytes;
    FTimedOut = false;
    FErrorReply = false;
    FLastWasWrite = false;
    FAnyWrite = false;
    FOut20 = FOut21 = 0;
    FTurnCount = FTripCount = 0;
    FBlockLeft = 0;
    FCurrent.BytesIn = FCurrent.BytesOut = 0;
    FCurrent.KeptIn = FCurrent.KeptOut = 0;
    if (FDetail) {
        FStart = TClock::now();
        FCurrent.StartUs = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    }
}

void TLineRecorder::Keep(std::uint8_t* kept, std::uint16_t& count, const void* buffer, int n) {
    const int room = FKeepLimit - count;
    const int take = std::min(n, room);
    if (take > 0) {
        std::memcpy(kept + count, buffer, static_cast<std::size_t>(take));
        count = static_cast<std::uint16_t>(count + take);
    }
}

void TLineRecorder::NoteReadFully(const void* buffer, int got) {
    if (!FInCommand)
        return;
    if (got <= 0) {
        FTimedOut = true;
        return;
    }
    Keep(FCurrent.In, FCurrent.KeptIn, buffer, got);
    FCurrent.BytesIn += static_cast<std::uint32_t>(got);
    if (FCurrent.BytesIn == static_cast<std::uint32_t>(got)) { // the command's code is here
        const bool transfer = IsBlockTransfer(FCurrent.In[0]);
        if (transfer)
            FTransfer.store(true, std::memory_order_relaxed);
        FBlocks = FDetail && transfer;
        FCountReplies = FCurrent.In[0] == CodeWrite;
    }
    if (FBlocks) {
        // A Write's block is its count, that many bytes and the sum: only its last byte is
        // followed by the host's reply, so only that one is timed for the turnaround (a
        // clock per byte would cost the line more than the monitor may).
        bool last = true;
        if (FCurrent.In[0] == CodeWrite) {
            if (FLastWasWrite)
                FBlockLeft = static_cast<const std::uint8_t*>(buffer)[0] + 2;
            FBlockLeft -= got;
            last = FBlockLeft <= 0;
        }
        if (last || FLastWasWrite) {
            const TClock::time_point now = TClock::now();
            if (FLastWasWrite) {
                FCurrent.RoundTripUs[FTripCount++ % RecordSamples] = Microseconds(now - FReadStart);
                PublishLive(); // once per block
            }
            FLastRead = now;
        }
    }
    FLastWasWrite = false;
}

void TLineRecorder::NoteWriteFully(const void* buffer, int count) {
    if (!FInCommand || count <= 0)
        return;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // The replies of a Write to its blocks: 0x20 taken, 0x21 sent again.
    for (int i = 0; FCountReplies && i < count; ++i) {
        FOut20 += bytes[i] == 0x20;
        FOut21 += bytes[i] == 0x21;
    }
    Keep(FCurrent.Out, FCurrent.KeptOut, buffer, count);
    FCurrent.BytesOut += static_cast<std::uint32_t>(count);
    // The command's first reply follows the dispatcher's fixed pause: not a turnaround.
    if (FBlocks && !FLastWasWrite && FAnyWrite)
        FCurrent.TurnaroundUs[FTurnCount++ % RecordSamples] =
            Microseconds(TClock::now() - FLastRead);
    FLastWasWrite = true;
    FAnyWrite = true;
}

void TLineRecorder::PublishLive() {
    constexpr auto relaxed = std::memory_order_relaxed;
    const TCommandRecord& r = FCurrent;
    FLiveIn.store(r.BytesIn, relaxed);
    FLiveOut.store(r.BytesOut, relaxed);
    FLiveBlocks.store(r.In[0] == CodeWrite ? FOut20 + FOut21 : FTripCount - 1, relaxed);
    const std::uint32_t selector = r.KeptIn > 1 ? r.In[1] : 0;
    FLiveHead.store(0x10000u | selector << 8 | r.In[0], std::memory_order_release);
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

TLineRecorder::TLast TLineRecorder::LastCommand() const {
    const std::uint32_t last = FLast.load(std::memory_order_relaxed);
    return {(last & 0x10000u) != 0, static_cast<std::uint8_t>(last),
            static_cast<TOutcome>(static_cast<std::uint8_t>(last >> 8))};
}

void TLineRecorder::NoteErrorReply() {
    FErrorReply = true;
}

void TLineRecorder::End() {
    if (!FInCommand)
        return;
    TOutcome outcome = TOutcome::Ok;
    if (FTimedOut)
        outcome = TOutcome::TimeOut;
    else if (FErrorReply)
        outcome = TOutcome::Error;
    else if (FrameUnknown(FCurrent.In, FCurrent.KeptIn))
        outcome = TOutcome::Unknown;
    Finish(outcome);
}

void TLineRecorder::EndFailed() {
    if (FInCommand)
        Finish(TOutcome::LineFailure);
}

void TLineRecorder::Finish(TOutcome outcome) {
    FInCommand = false;
    FTransfer.store(false, std::memory_order_relaxed);
    if (FBlocks)
        FLiveHead.store(0, std::memory_order_release);
    TCommandRecord& r = FCurrent;
    r.Outcome = outcome;
    FLast.store(0x10000u | static_cast<std::uint32_t>(outcome) << 8 | (r.KeptIn > 0 ? r.In[0] : 0u),
                std::memory_order_relaxed);
    r.Sequence = ++FSequence;
    r.Blocks = r.Retries = 0;
    const std::uint8_t code = r.KeptIn > 0 ? r.In[0] : 0;
    if (code == CodeRead || code == CodeVerify) {
        // Every block is answered by one byte from the pocket computer.
        r.Blocks = r.BytesIn > ReadHeaderBytes ? r.BytesIn - ReadHeaderBytes : 0;
    } else if (code == CodeWrite) {
        r.Blocks = FOut20 + FOut21;
        r.Retries = FOut21;
    }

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

    r.DurationUs = Microseconds(TClock::now() - FStart);
    r.Turnarounds = static_cast<std::uint16_t>(std::min<std::uint32_t>(FTurnCount, RecordSamples));
    r.RoundTrips = static_cast<std::uint16_t>(std::min<std::uint32_t>(FTripCount, RecordSamples));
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
    FTracing.store(ok && !path.empty(), std::memory_order_relaxed);
    return ok;
}

TLineCounters TLineRecorder::Counters() const {
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto& c = FCounters;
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

} // namespace qevw
