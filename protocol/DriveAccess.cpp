#include "protocol/DriveAccess.h"

#include "vcl/Forms.h"

#include <exception>
#include <stdexcept>

namespace protocol {

TDriveAccess::TChangeResult TDriveAccess::ChangeDrives(unsigned mask, TChange change) {
    std::unique_lock lock(FLock);
    // Behind a command, a running change, or a change already queued on one of its drives.
    bool queuedAhead = false;
    for (const auto& pending : FPending)
        queuedAhead = queuedAhead || (pending.mask & mask) != 0;
    if ((FHeld & mask) != 0 || queuedAhead) {
        FPending.push_back({mask, std::move(change)});
        return TChangeResult::Deferred;
    }
    FHeld |= mask;
    lock.unlock();
    // However the change ends, the changes queued meanwhile by another thread run, still
    // under the hold, and the drives are let go: a drive left held would stop the
    // watcher's next command for good. A change that throws throws on to the caller.
    struct TLetGo {
        TDriveAccess& access;
        unsigned mask;
        ~TLetGo() { access.Release(mask); }
    } letGo{*this, mask};
    change();
    return TChangeResult::Done;
}

void TDriveAccess::Acquire(unsigned mask) {
    std::unique_lock lock(FLock);
    FFree.wait(lock, [&] { return (FHeld & mask) == 0; });
    FHeld |= mask;
}

void TDriveAccess::Release(unsigned mask) {
    std::unique_lock lock(FLock);
    unsigned held = mask;
    RunPending(lock, held);
    FHeld &= ~held;
    FFree.notify_all();
}

// Runs the queued changes that wait for a drive in held, which the caller holds. A change
// that needs further drives takes them if they are free (and keeps them, in held, so the
// changes queued behind it on them run too) and otherwise stays queued for whoever holds
// them; nothing here waits. A change never overtakes one queued before it on a drive.
void TDriveAccess::RunPending(std::unique_lock<std::mutex>& lock, unsigned& held) {
    for (;;) {
        unsigned before = 0; // drives of the changes queued ahead
        auto it = FPending.begin();
        for (; it != FPending.end(); before |= it->mask, ++it)
            if ((it->mask & held) != 0 && (it->mask & before) == 0 &&
                (FHeld & it->mask & ~held) == 0)
                break;
        if (it == FPending.end())
            return;
        const unsigned extra = it->mask & ~held;
        FHeld |= extra;
        held |= extra;
        TChange change = std::move(it->change);
        FPending.erase(it);
        lock.unlock();
        RunQueued(change);
        lock.lock();
    }
}

// A queued change runs on whichever thread lets its drives go, often the watcher, inside a
// hold's end: what it throws goes to the central handler and the changes behind it run.
void TDriveAccess::RunQueued(const TChange& change) noexcept {
    try {
        change();
    } catch (const std::exception& e) {
        vcl::Application->HandleException(nullptr, e);
    } catch (...) {
        vcl::Application->HandleException(nullptr, std::runtime_error("directory change failed"));
    }
}

unsigned TDriveAccess::DrivesForDirectoryText(int drive, const char* text) {
    unsigned mask = DriveMask(drive);
    if (text != nullptr && text[0] != '\0' && text[1] == ':') {
        const int letter = text[0] & ~0x20; // upper case
        if (letter >= 'A' && letter <= 'C')
            mask |= DriveMask(letter - 'A');
    }
    return mask;
}

bool TDriveAccess::Busy(int drive) const {
    std::lock_guard lock(FLock);
    return (FHeld & DriveMask(drive)) != 0;
}

std::size_t TDriveAccess::PendingChanges() const {
    std::lock_guard lock(FLock);
    return FPending.size();
}

} // namespace protocol
