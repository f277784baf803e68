#include "serial/BatchedLine.h"

#include <algorithm>
#include <cstring>

namespace {

// The line whose handler runs on this thread.
thread_local const TBatchedLine* tHandlerLine = nullptr;

} // namespace

TBatchedLine::THandlerScope::THandlerScope(TBatchedLine& line)
    : FLine(line), FPrevious(tHandlerLine) {
    tHandlerLine = &line;
}

TBatchedLine::THandlerScope::~THandlerScope() {
    tHandlerLine = FPrevious;
    if (!FEnded)
        FLine.Flush();
}

TBatchedLine::TResult TBatchedLine::THandlerScope::End() {
    tHandlerLine = FPrevious;
    FEnded = true;
    return FLine.Flush();
}

bool TBatchedLine::InHandler() const noexcept {
    return tHandlerLine == this;
}

TBatchedLine::TResult TBatchedLine::Write(const void* buffer, int count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    FCutShort.store(false, std::memory_order_relaxed); // the far end has something to answer
    std::lock_guard<std::mutex> lock(FOutLock);
    if (FOut.size() + static_cast<std::size_t>(count) > QueueSize()) {
        if (FlushLocked(line::kNoDeadline) == TResult::Failed)
            return TResult::Failed;
    }
    if (count == 1)
        FOut.push_back(*p); // the usual case: a protocol that writes byte by byte
    else
        FOut.insert(FOut.end(), p, p + count);
    return InHandler() ? TResult::Done : FlushLocked(line::kNoDeadline);
}

TBatchedLine::TResult TBatchedLine::Flush() {
    std::lock_guard<std::mutex> lock(FOutLock);
    return FlushLocked(line::kNoDeadline);
}

// Goes out as the single Writes would have: each piece waits (within the write time-out, and
// never past limit) for room below the queue size, never for the line itself; a piece cut
// short ends the flush. Nothing is held afterwards, however it ends.
TBatchedLine::TResult TBatchedLine::FlushLocked(line::TDeadline limit, line::TDeadline now) {
    struct TClear {
        std::vector<std::uint8_t>& Out;
        ~TClear() { Out.clear(); }
    } clear{FOut};
    std::size_t sent = 0;
    while (sent < FOut.size()) {
        // The caller's clock serves the first piece: it was read just before.
        if (sent > 0 || now == line::TDeadline{})
            now = std::chrono::steady_clock::now();
        const line::TDeadline deadline = std::min(line::DeadlineIn(kWriteTimeoutMs, now), limit);
        std::uint32_t room = 0;
        // Every write of this system runs on the watcher, which has no window messages to
        // process while it waits; a held line gives up like a write cut short by its time-out.
        if (!FDevice->WaitRoom(1, QueueSize(), deadline, &room))
            return FDevice->Lost() ? TResult::Failed : TResult::TimedOut;
        const std::size_t piece = std::min<std::size_t>(FOut.size() - sent, room);
        const int n = FDevice->Write(FOut.data() + sent, static_cast<int>(piece), deadline);
        if (n < 0)
            return TResult::Failed;
        if (n == 0)
            return TResult::TimedOut;
        sent += static_cast<std::size_t>(n);
    }
    return TResult::Done;
}

void TBatchedLine::Purge() {
    {
        std::lock_guard<std::mutex> lock(FInLock);
        FInPos = FInEnd = 0;
        FCutShort.store(false, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> lock(FOutLock);
    FOut.clear();
}

std::size_t TBatchedLine::Buffered() {
    std::lock_guard<std::mutex> lock(FInLock);
    return FInEnd - FInPos;
}

std::uint64_t TBatchedLine::Delivered() {
    std::lock_guard<std::mutex> lock(FInLock);
    return FDelivered;
}

// With FInLock held: up to want bytes of what was taken ahead, to p (advanced).
int TBatchedLine::Take(std::uint8_t*& p, int want) {
    const std::size_t n = std::min<std::size_t>(FInEnd - FInPos, static_cast<std::size_t>(want));
    if (n == 0)
        return 0; // FIn may not even be allocated yet
    std::memcpy(p, FIn.data() + FInPos, n);
    FInPos += n;
    p += n;
    return static_cast<int>(n);
}

// Served from what an earlier read took ahead; the device is read (all that waits, in one
// call) only when that is used up, and waited for only when nothing waits, after sending what
// is held, since the far end may wait for it before it sends more.
int TBatchedLine::Read(void* buffer, int count, std::uint32_t timeoutMs) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::lock_guard<std::mutex> lock(FInLock);
    int got = Take(p, count);
    if (got < count) {
        // Taken here, not at the call: a byte served from what was taken ahead is not worth a
        // look at the clock, and nothing has waited yet. After a read cut short by the
        // time-out, with nothing sent or come since, the line has been silent for a whole
        // time-out already: only what waits is taken.
        line::TDeadline now{}, deadline{};
        if (!FCutShort.load(std::memory_order_relaxed)) {
            now = std::chrono::steady_clock::now();
            deadline = line::DeadlineIn(timeoutMs, now);
        }
        FDevice->ForgetErrors(); // an earlier line error must not stop this read
        FIn.resize(kReadAhead);
        while (got < count) {
            // Bytes held (a reply) go out first, and the answer cannot be here before them:
            // then wait at once. Otherwise take what already waits without waiting.
            int n = 0;
            {
                std::lock_guard<std::mutex> out(FOutLock);
                if (FOut.empty())
                    n = FDevice->Read(FIn.data(), kReadAhead, line::TDeadline{});
                else if (FlushLocked(deadline, now) == TResult::Failed)
                    n = -1;
            }
            now = {}; // from here on each piece reads the clock
            if (n == 0) {
                if (line::PollMsLeft(deadline) == 0)
                    break;
                n = FDevice->Read(FIn.data(), kReadAhead, deadline, true);
            }
            if (n <= 0) {
                if (n < 0 && got == 0)
                    return -1;
                break; // the time-out, or a failure after some bytes: the next Read tells it
            }
            FInPos = 0;
            FInEnd = static_cast<std::size_t>(n);
            got += Take(p, count - got);
            // The time-out counts from the last bytes that came, so a read of many bytes ends
            // a time-out after the last of them, as a read of each byte in turn would.
            if (got < count)
                deadline = line::DeadlineIn(timeoutMs);
        }
        FCutShort.store(got > 0 && got < count, std::memory_order_relaxed);
    }
    FDelivered += static_cast<std::uint64_t>(got);
    return got;
}
