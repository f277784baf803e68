// A serial device over termios, offering the operations the serial component relies on:
// exclusive open, the line state as one record, an event mask with a wait that a mask change
// ends at once, queue status, purge, time-outs, modem-line escapes and timed transfers.
#pragma once

#include "platform/LineState.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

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

// Milliseconds. A transfer ends at the latest Multiplier * count + Constant after it began;
// a read with ReadIntervalTimeout = MAXDWORD and both read terms 0 returns what is waiting.
struct TCommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};
inline constexpr std::uint32_t MAXDWORD = 0xFFFFFFFF;

enum class TWaitResult {
    Events, // the bits say which; none when the mask was changed or is empty
    Lost,   // the device is gone; later waits block until the mask changes
};

// COM n's device path, from the settings when they name one.
using TDevicePathMap = std::function<std::optional<std::string>(int port)>;

// The path without a mapping: the first of <dir>/ttyUSB<n-1>, <dir>/ttyACM<n-1> that
// exists, else <dir>/ttyS<n-1>. Port 0 (or below) has no device.
std::optional<std::string> DefaultDevicePath(int port, const std::string& dir = "/dev");
// The mapping's answer when it gives one, else the default. Port 0 has no device either way.
std::optional<std::string> DevicePathFor(int port, const TDevicePathMap& map);

class TSerialDevice {
public:
    TSerialDevice() = default;
    TSerialDevice(const TSerialDevice&) = delete;
    TSerialDevice& operator=(const TSerialDevice&) = delete;
    ~TSerialDevice();

    // Opens exclusively (TIOCEXCL and flock, so a second open fails even as root), in raw
    // mode at the driver's current speed, low latency where the driver offers it. False with
    // LastError() = errno on failure.
    bool Open(const std::string& path);
    // Flushes unsent output (close could otherwise wait for a held line), lets go of the lock.
    void Close();
    bool IsOpen() const noexcept { return FFd >= 0; }
    int Fd() const noexcept { return FFd; }
    int LastError() const noexcept { return FLastError.load(); }
    // True once the device has hung up or failed as a vanished device does.
    bool Lost() const noexcept { return FLost.load(); }
    // True when the driver hands on received bytes at once (set at open where it can be).
    bool LowLatency() const noexcept { return FLowLatency.load(); }
    // True while a thread is blocked in WaitEvent (for diagnostics and tests).
    bool Waiting() const noexcept { return FWaiting.load(); }

    // After a loss: lets go of the dead device at once (so a replugged adapter gets its old
    // name back) while Fd() keeps its number, now on /dev/null; the wake-up and the event
    // mask stay. Everything but Reattach, WaitWake, SetMask and Close fails until Reattach.
    void Detach();
    bool Detached() const noexcept { return FDetached.load(); }
    // Opens path again as Open does, under the same descriptor number and with the same event
    // mask; the line state is the driver's raw one, for the caller to set. False with
    // LastError() while the device is not back.
    bool Reattach(const std::string& path);
    // Blocks until a mask change or Close wakes it (true) or timeoutMs pass (false).
    bool WaitWake(int timeoutMs);
    // Any thread: ends the transfer in progress at once, and every later one, as its
    // time-out would, until the next Open: reads return what came so far, writes hand the
    // driver what fits without waiting for room. For a port that is being closed while a
    // command runs on it.
    void CancelTransfers();
    bool Cancelled() const noexcept { return FCancelled.load(); }

    // The record last taken by the port.
    bool GetState(TLineState& state) const;
    // Takes the whole record or, when the host refuses any part or the driver does not
    // read it back, none of it: the port keeps its previous line settings.
    bool SetState(const TLineState& state);

    // Setting the mask ends a wait in progress, which then reports no bits.
    bool SetMask(std::uint32_t mask);
    bool GetMask(std::uint32_t& mask) const;
    // Blocks until an event in the mask occurs, the mask changes, or the device is lost;
    // returns at once with no bits when the mask is empty. EV_RXCHAR means characters
    // arrived since the previous wait, not merely that some wait unread.
    TWaitResult WaitEvent(std::uint32_t& events);

    // The tty layer's queues have fixed sizes: recorded only.
    bool Setup(std::uint32_t inQueue, std::uint32_t outQueue);
    bool Purge(std::uint32_t flags);
    bool SetTimeouts(const TCommTimeouts& timeouts);
    bool Escape(TEscapeFunction function);

    // Up to count bytes within the read time-out; the count delivered (0 after a time-out),
    // or -1 with LastError() when the read fails before anything arrives.
    int Read(void* buffer, int count);
    // Up to count bytes of what is there, waiting at most timeoutMs (0: not at all) for the
    // first; the count delivered, 0 when nothing came, or -1 with LastError() (a hang-up is
    // a lost device). waitFirst: the caller knows nothing is there yet, so it waits before
    // it reads (one system call less per exchange).
    int ReadSome(void* buffer, int count, int timeoutMs, bool waitFirst = false);
    // Sends count bytes, waiting for room within the write time-out; the count accepted by
    // the driver, or -1 with LastError() when the write fails before anything is sent.
    int Write(const void* buffer, int count);
    // Waits, within the write time-out, until queueSize minus the unsent bytes is at least
    // count, and gives that room; false after the time-out or when the device is lost.
    bool WaitRoom(std::uint32_t count, std::uint32_t queueSize, std::uint32_t* room = nullptr);

    // System calls that moved data on the device since the open (for tests of batching).
    std::uint64_t ReadCalls() const noexcept { return FReadCalls.load(); }
    std::uint64_t WriteCalls() const noexcept { return FWriteCalls.load(); }

    // The error flags raised since the last call, and the queue fills; false when the
    // device is lost (with CE_IOE in Errors).
    bool ClearError(TCommStatus& status);
    // Clears the error flags only, leaving the queues unasked: for a read that is about to
    // wait, which needs no counts (a line error never stops a read here).
    void ForgetErrors();

private:
    static int OpenTerminal(const std::string& path, TLineState& state, bool& lowLatency);
    void Reset(const TLineState& state, bool lowLatency);
    void MarkLost(int error);
    bool LostErrno(int error) const;
    int TimeoutMs(std::uint32_t multiplier, std::uint32_t constant, int count) const;
    void Wake();
    void DrainWake();
    std::uint32_t TakeErrorCounts();

    int FFd = -1;
    int FWakeFd = -1;   // eventfd: a mask change or Close ends the wait at once
    int FPollFd = -1;   // epoll, edge-triggered on the device so unread bytes are not re-reported
    int FCancelFd = -1; // eventfd, readable once transfers are cancelled; kept across opens
    std::atomic<bool> FCancelled{false};
    std::atomic<int> FLastError{0};
    std::atomic<bool> FLowLatency{false};
    std::atomic<bool> FLost{false};
    std::atomic<bool> FDetached{false};
    std::atomic<std::uint64_t> FReadCalls{0}, FWriteCalls{0};
    std::atomic<bool> FWaiting{false};
    std::atomic<bool> FTxPending{false}; // bytes written since the last EV_TXEMPTY
    std::atomic<std::uint32_t> FMask{0};
    std::atomic<bool> FMaskChanged{false}; // tells a mask change from a write's wake-up
    int FLines = -1;                       // modem lines at the last look, for EV_CTS etc.
    TCommTimeouts FTimeouts;
    std::uint32_t FInQueue = 0, FOutQueue = 0;

    mutable std::mutex FStateLock; // owner thread and handlers may both assign settings
    TLineState FState;

    std::atomic<bool> FNoCounters{false}; // the driver has no error counters (a pty)
    std::mutex FCountLock; // ClearError runs on the watcher and on Read/Write callers
    struct TCounts {
        int Frame = 0, Overrun = 0, Parity = 0, Brk = 0, BufOverrun = 0;
    } FCounts;
};

} // namespace platform
