// A bounded ring for one writer thread and one reader thread. The writer never waits: when
// the reader has fallen a whole ring behind, the new entry is dropped and counted instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace monitor {

template <class T> class TRecordRing {
public:
    // capacity: a power of two, so the positions may wrap at the integer's end.
    explicit TRecordRing(std::size_t capacity)
        : FCapacity(capacity), FSlots(std::make_unique<T[]>(capacity)) {
        if (capacity == 0 || (capacity & (capacity - 1)) != 0)
            throw std::invalid_argument("ring capacity must be a power of two");
    }

    std::size_t Capacity() const noexcept { return FCapacity; }

    // Writer only.
    bool Push(const T& item) {
        const std::size_t head = FHead.load(std::memory_order_relaxed);
        if (head - FTail.load(std::memory_order_acquire) == FCapacity) {
            FDropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        FSlots[head & (FCapacity - 1)] = item;
        FHead.store(head + 1, std::memory_order_release);
        return true;
    }

    // Reader only.
    bool Pop(T& item) {
        const std::size_t tail = FTail.load(std::memory_order_relaxed);
        if (tail == FHead.load(std::memory_order_acquire))
            return false;
        item = FSlots[tail & (FCapacity - 1)];
        FTail.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Entries the writer could not place; any thread.
    std::uint64_t Dropped() const noexcept { return FDropped.load(std::memory_order_relaxed); }

private:
    const std::size_t FCapacity;
    std::unique_ptr<T[]> FSlots;
    alignas(64) std::atomic<std::size_t> FHead{0}; // next slot to write
    alignas(64) std::atomic<std::size_t> FTail{0}; // next slot to read
    std::atomic<std::uint64_t> FDropped{0};
};

} // namespace monitor
