#include "protocol/DriveAccess.h"

namespace qevw {

TDriveAccess::TChangeResult TDriveAccess::ChangeDrive(int drive, TChange change) {
    const unsigned mask = DriveMask(drive);
    std::unique_lock lock(FLock);
    if (FHeld & mask) {
        FPending.push_back({drive, std::move(change)});
        return TChangeResult::Deferred;
    }
    FHeld |= mask;
    lock.unlock();
    change();
    lock.lock();
    // Changes queued meanwhile by another thread run here, still under the hold.
    RunPending(lock, mask);
    FHeld &= ~mask;
    FFree.notify_all();
    return TChangeResult::Done;
}

void TDriveAccess::Acquire(unsigned mask) {
    std::unique_lock lock(FLock);
    FFree.wait(lock, [&] { return (FHeld & mask) == 0; });
    FHeld |= mask;
}

void TDriveAccess::Release(unsigned mask) {
    std::unique_lock lock(FLock);
    RunPending(lock, mask);
    FHeld &= ~mask;
    FFree.notify_all();
}

void TDriveAccess::RunPending(std::unique_lock<std::mutex>& lock, unsigned mask) {
    for (;;) {
        auto it = FPending.begin();
        while (it != FPending.end() && (DriveMask(it->drive) & mask) == 0)
            ++it;
        if (it == FPending.end())
            return;
        TChange change = std::move(it->change);
        FPending.erase(it);
        lock.unlock();
        change();
        lock.lock();
    }
}

bool TDriveAccess::Busy(int drive) const {
    std::lock_guard lock(FLock);
    return (FHeld & DriveMask(drive)) != 0;
}

std::size_t TDriveAccess::PendingChanges() const {
    std::lock_guard lock(FLock);
    return FPending.size();
}

} // namespace qevw
