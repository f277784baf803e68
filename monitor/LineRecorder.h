// Records what the file service moves on its line, one fixed-size record per command: what
// happened comes from the service's events, the bytes from a tap on the line that only copies
// and times them. The watcher thread writes; the monitor window takes the records on its own timer
// through a bounded ring, so the line never waits for the window. While nobody watches and no trace
// file is set, a command costs a few counter increments and the copy of its first bytes.
#pragma once

#include "monitor/CommandRecord.h"
#include "monitor/RecordRing.h"
#include "monitor/TraceFile.h"
#include "protocol/FileServiceObserver.h"
#include "protocol/Line.h"
#include "vcl/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace monitor {

struct TLineCounters {
    std::uint64_t Commands = 0;
    std::uint64_t BytesIn = 0;
    std::uint64_t BytesOut = 0;
    std::uint64_t Blocks = 0;
    std::uint64_t Retries = 0;
    std::uint64_t TimeOuts = 0;
    std::uint64_t UnknownFrames = 0;
    std::uint64_t Errors = 0;
    std::uint64_t DeviceLosses = 0;
    std::uint64_t Dropped = 0; // records the window did not take in time
};

class TLineRecorder final : public protocol::TFileServiceObserver {
public:
    // Spans and the records' start times are read on clock, which must outlive the recorder.
    explicit TLineRecorder(const vcl::TClock& clock = vcl::TClock::System(),
                           std::size_t ringCapacity = 256);
    TLineRecorder(const TLineRecorder&) = delete;
    TLineRecorder& operator=(const TLineRecorder&) = delete;

    // Watcher thread, from the service: a record ends with its command.
    void CommandBegan(const protocol::TCommandStart& start) override;
    void BlockMoved(protocol::TBlockDirection direction, std::uint8_t count,
                    protocol::TBlockAnswer answer) override;
    void ReadOnlyRefused(int drive) override;
    void DirectoryRefused(int drive) override;
    void CommandEnded(protocol::TCommandEnd end, std::uint8_t errorByte) override;

    // Watcher thread, from the tap: every byte of the line comes through these, and the first
    // of a frame begins its record. Past the bytes a command keeps, a command whose blocks
    // are not timed only adds to its counts, inline.
    void BeforeRead() {
        if (!FInCommand)
            Begin();
        // Only the first read after the host's bytes waits for the peer's answer.
        else if (FBlocks && FLastWasWrite)
            FReadStart = FClock.Now();
    }
    void NoteRead(const void* buffer, int got) { // got 0: the read timed out
        if (got > 0 && FInCommand && !FLastWasWrite && FCurrent.KeptIn >= FKeepLimit && !FBlocks) {
            FCurrent.BytesIn += static_cast<std::uint32_t>(got);
            return;
        }
        NoteReadFully(buffer, got);
    }
    void NoteWrite(const void* buffer, int count) {
        if (count > 0 && FInCommand && FCurrent.KeptOut >= FKeepLimit &&
            (!FBlocks || FLastWasWrite)) {
            FCurrent.BytesOut += static_cast<std::uint32_t>(count);
            FLastWasWrite = FAnyWrite = true;
            return;
        }
        NoteWriteFully(buffer, count);
    }

    // Before the line opens: the code page the names of later records are shown in.
    void SetCodepage(int codepage) { FCodepage.store(codepage, std::memory_order_relaxed); }

    // Any thread.
    void NoteDeviceLost();
    void SetWatching(bool watching);
    bool Watching() const { return FWatching.load(std::memory_order_relaxed); }
    // The one setter for the trace file: an empty path ends tracing. False when the file
    // cannot be opened, with TraceError() saying why.
    bool SetTraceFile(const std::string& path, std::uint64_t limit = TTraceFile::DefaultLimit);
    std::string TraceError() const { return FTrace.Error(); }
    TLineCounters Counters() const;

    // The ring's one reader (the window's timer): the next record, oldest first.
    bool Take(TCommandRecord& record) { return FRing.Pop(record); }

    // The block transfer in progress while someone watches, as of its last block: a
    // transfer at 9600 bit/s lasts minutes, its row only comes at its end. Any thread.
    struct TLive {
        bool Running = false;
        std::uint8_t Code = 0, Selector = 0;
        std::uint32_t BytesIn = 0, BytesOut = 0, Blocks = 0;
    };
    TLive Live() const;

    // The last command that ended, watched or not (for the tray icon's tip). Any thread.
    struct TLast {
        bool Any = false;
        std::uint8_t Code = 0;
        TOutcome Outcome = TOutcome::Ok;
    };
    TLast LastCommand() const;
    // A block transfer (Read, Write, Verify) is under way, watched or not. Any thread.
    bool TransferRunning() const { return FTransfer.load(std::memory_order_relaxed); }

private:
    using TTimePoint = vcl::TClock::TTimePoint;
    // Bytes a command keeps when no record leaves it: enough to tell an unknown frame.
    static constexpr std::uint16_t CountedKeptBytes = 16;

    void NoteReadFully(const void* buffer, int got);
    void NoteWriteFully(const void* buffer, int count);
    void Begin();
    void Finish(TOutcome outcome);
    void Keep(std::uint8_t* kept, std::uint16_t& count, const void* buffer, int n);

    const vcl::TClock& FClock;
    TRecordRing<TCommandRecord> FRing;
    TTraceFile FTrace;
    std::atomic<bool> FWatching{false};
    std::atomic<bool> FTracing{false};
    std::atomic<int> FCodepage{0};

    // Watcher-thread state of the command in progress.
    TCommandRecord FCurrent;
    bool FInCommand = false;
    bool FDetail = false; // timings and the record's hand-over wanted for this command
    bool FBlocks = false; // a block transfer, timed block by block
    std::uint16_t FKeepLimit = CountedKeptBytes;
    bool FLastWasWrite = false;
    bool FAnyWrite = false;
    std::uint8_t FCode = 0, FSelector = 0; // of the command accepted, for its live row
    std::uint32_t FBlockCount = 0, FRetryCount = 0;
    std::uint32_t FTurnCount = 0, FTripCount = 0;
    TTimePoint FStart, FLastRead, FReadStart;
    std::uint64_t FSequence = 0;

    void PublishLive();
    std::atomic<std::uint32_t> FLiveHead{0}; // code and selector, bit 16 while running
    std::atomic<std::uint32_t> FLiveIn{0}, FLiveOut{0}, FLiveBlocks{0};
    std::atomic<std::uint32_t> FLast{0}; // bit 16 once any ended, outcome, code
    std::atomic<bool> FTransfer{false};

    struct TAtomicCounters {
        std::atomic<std::uint64_t> Commands{0}, BytesIn{0}, BytesOut{0}, Blocks{0}, Retries{0},
            TimeOuts{0}, UnknownFrames{0}, Errors{0}, DeviceLosses{0};
    } FCounters;
};

// The file service's line with the recorder's tap: it copies what passes, and reads nothing
// into it.
class TRecordingLine : public protocol::TLine {
public:
    TRecordingLine(protocol::TLine& inner, monitor::TLineRecorder& recorder)
        : FInner(inner), FRecorder(recorder) {}
    int Read(void* buffer, int count) override {
        FRecorder.BeforeRead();
        const int n = FInner.Read(buffer, count);
        FRecorder.NoteRead(buffer, n);
        return n;
    }
    void Write(const void* buffer, int count) override {
        FRecorder.NoteWrite(buffer, count);
        FInner.Write(buffer, count);
    }
    void Flush() override { FInner.Flush(); }

private:
    protocol::TLine& FInner;
    TLineRecorder& FRecorder;
};

} // namespace monitor
