// One line to the pocket computer, whatever carries it. The serial component sees a line only
// through this: open, settings, read and write with a deadline, wait for events, wake, close.
// The termios device is one kind (TermiosDevice.h); another kind (a network line) implements
// the same and nothing above changes.
//
// Threads: one thread waits for events (the watcher) while others read, write and change
// settings; Wake, SetMask, Lost, IsOpen and Waiting may be called from any thread at any time.
#pragma once

#include "line/DeviceIdentity.h"
#include "line/LatencyTimer.h"
#include "line/LineError.h"
#include "line/LineState.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace line {

// Event-mask bits.
inline constexpr std::uint32_t EV_RXCHAR = 0x0001;
inline constexpr std::uint32_t EV_RXFLAG = 0x0002;
inline constexpr std::uint32_t EV_TXEMPTY = 0x0004;
inline constexpr std::uint32_t EV_CTS = 0x0008;
inline constexpr std::uint32_t EV_DSR = 0x0010;
inline constexpr std::uint32_t EV_RLSD = 0x0020;
inline constexpr std::uint32_t EV_BREAK = 0x0040;
inline constexpr std::uint32_t EV_ERR = 0x0080;
inline constexpr std::uint32_t EV_RING = 0x0100;

// Purge flags.
inline constexpr std::uint32_t PURGE_TXABORT = 0x0001;
inline constexpr std::uint32_t PURGE_RXABORT = 0x0002;
inline constexpr std::uint32_t PURGE_TXCLEAR = 0x0004;
inline constexpr std::uint32_t PURGE_RXCLEAR = 0x0008;

// Error flags of TCommStatus.
inline constexpr std::uint32_t CE_RXOVER = 0x0001;
inline constexpr std::uint32_t CE_OVERRUN = 0x0002;
inline constexpr std::uint32_t CE_RXPARITY = 0x0004;
inline constexpr std::uint32_t CE_FRAME = 0x0008;
inline constexpr std::uint32_t CE_BREAK = 0x0010;
inline constexpr std::uint32_t CE_IOE = 0x0400; // the device is gone

enum class TEscapeFunction {
    SETRTS = 3,
    CLRRTS = 4,
    SETDTR = 5,
    CLRDTR = 6,
    SETBREAK = 8,
    CLRBREAK = 9
};

struct TCommStatus {
    std::uint32_t Errors = 0; // CE_ bits raised since the last call
    std::uint32_t InQue = 0;  // bytes waiting to be read
    std::uint32_t OutQue = 0; // bytes not yet sent
};

using TDeadline = std::chrono::steady_clock::time_point;
inline constexpr TDeadline kNoDeadline = TDeadline::max();

// The deadline ms milliseconds from now, or from the instant from when the caller has
// just read the clock.
TDeadline DeadlineIn(std::uint32_t ms);
inline TDeadline DeadlineIn(std::uint32_t ms, TDeadline from) {
    return from + std::chrono::milliseconds(ms);
}
// Milliseconds left until deadline for poll(): rounded up so a wait never ends early and
// spins; 0 once it has passed; -1 for kNoDeadline.
int PollMsLeft(TDeadline deadline);

enum class TWaitResult {
    Events,   // the bits say which; none when the mask was changed or is empty
    Lost,     // the line is gone; on a lost line a wait ends only at a wake-up or its deadline
    TimedOut, // the deadline passed
};

class TLineDevice {
public:
    TLineDevice() = default;
    TLineDevice(const TLineDevice&) = delete;
    TLineDevice& operator=(const TLineDevice&) = delete;
    virtual ~TLineDevice();

    // Opens the line path names, for this program alone, raw, at the line's current settings.
    // False with LastError() = an errno value and LastFailure() on failure. On a released
    // line: opens it again under the same Handle(), keeping the event mask (the settings are
    // the line's own again, for the caller to set), when what the path leads to now may be
    // taken for the line that was lost.
    virtual bool Open(const std::string& path) = 0;
    // Drops unsent output (so nothing holds the close) and lets go of the line.
    virtual void Close() = 0;
    // After a loss: lets go of the dead line at once (so a replugged one can be had again)
    // while Handle(), the event mask and the wake-up stay. Everything but Open, SetMask,
    // WaitEvent, Wake and Close fails until Open.
    virtual void Release() = 0;
    // From Open to Close, released or not.
    virtual bool IsOpen() const noexcept = 0;
    virtual bool Released() const noexcept = 0;
    // A number that names the open line (>= 0) and stays across a release; -1 when closed.
    virtual int Handle() const noexcept = 0;
    virtual int LastError() const noexcept = 0;
    // Why the last Open failed, as this kind of line tells it.
    virtual TLineError LastFailure() const = 0;
    virtual TLineKind Kind() const noexcept = 0;
    // True once the line has hung up or failed as a vanished line does.
    virtual bool Lost() const noexcept = 0;

    // The record last taken by the line.
    virtual bool GetState(TLineState& state) const = 0;
    // Takes the whole record or, when the line refuses any part of it, none: the line keeps
    // its previous settings.
    virtual bool SetState(const TLineState& state) = 0;
    virtual bool Purge(std::uint32_t flags) = 0;
    // The modem lines and the break; a line without them takes the call as done.
    virtual bool Escape(TEscapeFunction function) = 0;

    // Up to count bytes of what is there, waiting until deadline for the first (a deadline
    // already passed: not at all); the count delivered, 0 when nothing came, or -1 with
    // LastError() (a hang-up is a lost line). waitFirst: the caller knows nothing is there
    // yet, so the line may wait before it reads.
    virtual int Read(void* buffer, int count, TDeadline deadline, bool waitFirst = false) = 0;
    // Sends count bytes, waiting for room until deadline, never for the bytes to leave the
    // line; the count accepted, or -1 with LastError() when it fails before anything is sent.
    virtual int Write(const void* buffer, int count, TDeadline deadline) = 0;
    // Waits until deadline for queueSize minus the unsent bytes to be at least count, and
    // gives that room; false after the deadline or when the line is lost.
    virtual bool WaitRoom(std::uint32_t count, std::uint32_t queueSize, TDeadline deadline,
                          std::uint32_t* room = nullptr) = 0;
    // The error flags raised since the last call, and the queue fills; false when the line
    // is lost (with CE_IOE in Errors).
    virtual bool ClearError(TCommStatus& status) = 0;
    // Clears the error flags only: for a read about to wait, which needs no counts.
    virtual void ForgetErrors() = 0;

    // Setting the mask ends a wait in progress, which then reports no bits.
    bool SetMask(std::uint32_t mask);
    bool GetMask(std::uint32_t& mask) const;
    // Blocks until an event in the mask occurs, the mask changes, a wake-up, the line is
    // lost, or deadline; returns at once with no bits when the mask is empty. EV_RXCHAR means
    // bytes arrived since the previous wait, not merely that some wait unread.
    virtual TWaitResult WaitEvent(std::uint32_t& events, TDeadline deadline = kNoDeadline) = 0;
    // Ends a wait in progress at once, with no bits; a wait begun later sees for itself what
    // changed before it. Any thread.
    virtual void Wake() = 0;
    // True while a thread is blocked in WaitEvent (for diagnostics and tests).
    bool Waiting() const noexcept { return FWaiting.load(); }
    // What the line does about latency; none where it has nothing to say. Any thread.
    virtual std::optional<TLineLatency> Latency() const { return std::nullopt; }

    // Any thread: ends the transfer in progress at once, and every later one, as its
    // deadline would, until the next Open: reads return what came so far, writes hand the
    // line what fits without waiting for room. For a line that is being closed while a
    // command runs on it.
    void CancelTransfers();
    bool Cancelled() const noexcept { return FCancelled.load(); }

protected:
    // Readable once transfers are cancelled, for a kind's waits to poll beside its line
    // (-1 when none could be made: a cancel is then seen between waits only).
    int CancelHandle() const noexcept { return FCancelFd; }
    // Called by CancelTransfers once Cancelled() holds: each kind says how its waits in
    // progress end (none left to a default, so no kind can miss the cancel silently).
    virtual void EndTransfers() = 0;
    // At each Open (not at the reopen of a released line): transfers run again.
    void ResetCancel();
    std::uint32_t Mask() const noexcept { return FMask.load(); }
    void ResetMask() noexcept { FMask.store(0); }
    // Marks the wait in progress for Waiting().
    class TWaitScope {
    public:
        explicit TWaitScope(TLineDevice& device) : FDevice(device) { FDevice.FWaiting = true; }
        ~TWaitScope() { FDevice.FWaiting = false; }
        TWaitScope(const TWaitScope&) = delete;
        TWaitScope& operator=(const TWaitScope&) = delete;

    private:
        TLineDevice& FDevice;
    };

private:
    std::atomic<std::uint32_t> FMask{0};
    std::atomic<bool> FWaiting{false};
    int FCancelFd = -1; // eventfd, kept across opens
    std::atomic<bool> FCancelled{false};
};

// Makes the device for a line's path: the network line for rfc2217:// and socket:// names,
// the termios device for a device path, which knows devices through identify.
using TLineDeviceFactory = std::function<std::unique_ptr<TLineDevice>(const std::string& path)>;
std::unique_ptr<TLineDevice> MakeLineDevice(const std::string& path,
                                            TIdentityLookup identify = ByIdIdentity);

} // namespace line
