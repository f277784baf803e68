// Batching between the serial component and its line device: a handler's many small Writes
// and Reads become a few system calls, and the line sees the same bytes in the same order.
//
// Contract:
// - Writes made inside a handler (on the thread a THandlerScope marks) are held; anywhere
//   else they go out at once, as nothing would send them later.
// - Held bytes leave before any wait for input (a Read that finds nothing waiting sends them
//   first, within its own deadline), before a pause (Flush), when the handler ends however
//   it ends (the scope's end), before a setting reaches the line and at Close (Flush), and
//   when one more Write would hold more than the queue size. They are never dropped while
//   the line takes bytes; a line held back by flow control past a write's time-out drops
//   what it did not take, as an unbatched write cut short by its time-out does.
// - Read-ahead: a Read that finds its buffer used up takes, in one read, what is already
//   waiting (up to kReadAhead bytes), never waiting for more than it was asked for.
//   Bytes taken ahead raise no new receive event; Buffered() counts them, and the component
//   calls its receive handler again while the handler takes bytes and more are there.
#pragma once

#include "line/LineDevice.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class TBatchedLine {
public:
    static constexpr int kReadAhead = 4096;
    // How long one piece of held bytes may wait for room, as a single Write would.
    static constexpr std::uint32_t kWriteTimeoutMs = 1000;

    enum class TResult { Done, TimedOut, Failed }; // Failed: the device says why

    // Marks the running handler of one line on this thread: its Writes are held, and its end
    // sends them, whether it returns or raises. Sent rather than dropped on a raise, since
    // unbatched Writes would be on the line already; a failure to send them then is not
    // reported again (the raise is, and a lost device is told by its own report).
    class THandlerScope {
    public:
        explicit THandlerScope(TBatchedLine& line);
        ~THandlerScope();
        THandlerScope(const THandlerScope&) = delete;
        THandlerScope& operator=(const THandlerScope&) = delete;
        // Sends what the handler held now (the normal end): the result of Flush.
        TResult End();

    private:
        TBatchedLine& FLine;
        const TBatchedLine* FPrevious;
        bool FEnded = false;
    };

    TBatchedLine() = default;
    TBatchedLine(const TBatchedLine&) = delete;
    TBatchedLine& operator=(const TBatchedLine&) = delete;

    // The device all transfers go to; set while nothing transfers (before the watcher runs).
    void SetDevice(line::TLineDevice* device) noexcept { FDevice = device; }
    // The most bytes the device's output queue may hold, and one Write may give.
    void SetQueueSize(std::uint32_t size) noexcept { FQueueSize.store(size); }
    std::uint32_t QueueSize() const noexcept { return FQueueSize.load(); }

    // count > 0 and at most QueueSize(): the caller checks.
    TResult Write(const void* buffer, int count);
    // Up to count bytes, ending when timeoutMs pass with nothing coming (counted from the call
    // and again from each arrival), so a read of many bytes ends as one read per byte would;
    // the count delivered (0 after the time-out), or -1 when the device failed before anything
    // was delivered. A Read after one cut short by the time-out, with nothing written or come
    // since, takes only what waits: the line has been silent for a whole time-out already.
    int Read(void* buffer, int count, std::uint32_t timeoutMs);
    // Sends what is held; each piece waits for room up to the write time-out.
    TResult Flush();
    // Drops what is held and what was taken ahead.
    void Purge();

    std::size_t Buffered();    // bytes taken ahead that no Read has had yet
    std::uint64_t Delivered(); // bytes Read has handed out
    // True while this thread runs this line's handler.
    bool InHandler() const noexcept;

private:
    // now: the clock as the caller just read it, for the first piece (none: read here).
    TResult FlushLocked(line::TDeadline limit, line::TDeadline now = {});
    int Take(std::uint8_t*& p, int want);

    line::TLineDevice* FDevice = nullptr;
    std::atomic<std::uint32_t> FQueueSize{4096};
    // Lock order: FInLock before FOutLock.
    std::mutex FOutLock;
    std::vector<std::uint8_t> FOut;
    std::mutex FInLock;
    std::vector<std::uint8_t> FIn;
    std::size_t FInPos = 0, FInEnd = 0;
    std::uint64_t FDelivered = 0;
    // The last Read ended by its time-out after some bytes; Write and Purge clear it.
    std::atomic<bool> FCutShort{false};
};
