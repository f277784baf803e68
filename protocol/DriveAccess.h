// Keeps a command of the file service and a directory change made from the window on
// the same drive apart, without ever making the window wait for a command.
//
// The watcher holds the drives a command touches for the whole command. A change asked
// for by the window runs at once, on the window's thread, when no command holds its
// drive; otherwise it is queued and the watcher runs it as soon as the command has
// released the drive, before the next command can take it. Directory changes are short
// (a directory change and one rescan); commands can last minutes.
//
// The window, when the user gives drive d a new directory:
//     access.ChangeDrive(d, [=] {
//         SetDriveDirectory(drives[d], text);
//         RescanDrive(drives[d]);
//         SetDirectoryText(d, GetPath(drives[d])); // a non-blocking setter
//     });
// The same goes for anything else of a drive the window reads or writes while the port
// is open. A change that also reads another drive (a text like "B:" names drive B:'s
// directory) asks for both: ChangeDrives(DrivesForDirectoryText(d, text), ...).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace protocol {

class TDriveAccess {
public:
    // Must not wait for the watcher. A change that throws lets its drives go all the same:
    // run at once, it throws on to the caller of ChangeDrive; run later, from the queue,
    // its error goes to the application's central handler.
    using TChange = std::function<void()>;
    enum class TChangeResult { Done, Deferred };

    static constexpr unsigned AllDrives = 0x7;
    static constexpr unsigned DriveMask(int drive) { return 1u << drive; }

    // Window thread (or any thread but the watcher). Never blocks on a command: runs
    // change now and returns Done, or queues it to run after the command and returns
    // Deferred. Changes of one drive run in the order they were asked for.
    TChangeResult ChangeDrive(int drive, TChange change) {
        return ChangeDrives(DriveMask(drive), std::move(change));
    }
    // The same for a change that touches every drive in mask.
    TChangeResult ChangeDrives(unsigned mask, TChange change);
    // The drives a directory change of drive with text touches: the drive itself, and the
    // drive whose directory a leading "A:", "B:" or "C:" (either case) names.
    static unsigned DrivesForDirectoryText(int drive, const char* text);

    // Watcher thread: takes the drives in mask for one command, waiting only while a
    // change runs on one of them.
    void Acquire(unsigned mask);
    // Runs the changes queued for the drives in mask, then lets them go.
    void Release(unsigned mask);

    // True while the drive is held by a command or a running change.
    bool Busy(int drive) const;
    // Changes waiting for a command to end, over all drives.
    std::size_t PendingChanges() const;

    class THold {
    public:
        THold(TDriveAccess& access, unsigned mask) : FAccess(access), FMask(mask) {
            FAccess.Acquire(FMask);
        }
        ~THold() { FAccess.Release(FMask); }
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;

    private:
        TDriveAccess& FAccess;
        unsigned FMask;
    };

private:
    struct TPending {
        unsigned mask;
        TChange change;
    };
    void RunPending(std::unique_lock<std::mutex>& lock, unsigned& held);
    static void RunQueued(const TChange& change) noexcept;

    mutable std::mutex FLock;
    std::condition_variable FFree;
    unsigned FHeld = 0; // drives held by a command or a running change
    std::deque<TPending> FPending;
};

} // namespace protocol
