// The latest value one thread hands another and the other has not taken yet: one lock-free
// word, so the hand-over neither locks nor allocates (it runs twice per line call).
#pragma once

#include <atomic>
#include <optional>

template <typename T> class TPendingValue {
public:
    // Released, not sequentially consistent: the taker needs only this value, and a plain
    // store spares the writer a locked exchange twice per line call.
    void Put(T value) noexcept { FSlot.store(TSlot{value, true}, std::memory_order_release); }
    // The value put since the last Take, if any; none is pending afterwards.
    std::optional<T> Take() noexcept {
        const TSlot slot = FSlot.exchange(TSlot{}, std::memory_order_acquire);
        return slot.Pending ? std::optional<T>(slot.Value) : std::nullopt;
    }

private:
    struct alignas(4) TSlot {
        T Value{};
        bool Pending = false;
    };
    std::atomic<TSlot> FSlot{};
    static_assert(std::atomic<TSlot>::is_always_lock_free);
};
