// A serial device over termios: a line of the kind LineDevice.h describes. Held exclusively
// as far as the system allows: an flock, which every program that asks for it respects (qevw
// and qevpc, root included), and TIOCEXCL, which refuses other opens of the terminal to
// programs without root's privilege. Neither binds root's programs that do not ask (a `cat`
// as root opens and reads the line). Raw mode, low latency where the driver offers it; an
// eventfd ends a wait at once. A second, blocking description of the same terminal lets a
// read that must wait do the wait itself, as one system call, under the terminal's own
// read timer.
//
// Never taken: the terminal of someone's session (a shell's pty, a getty's port), at any open.
// After a loss only the device that was lost is taken back: an adapter by its serial number
// and by-id name, a link the user named by what it leads to now; a bare /dev/pts/N not at all,
// since after its hang-up the number goes to whichever terminal is opened next.
#pragma once

#include "line/DeviceIdentity.h"
#include "line/LatencyTimer.h"
#include "line/LineDevice.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace line {

class TTermiosDevice final : public TLineDevice {
public:
    TTermiosDevice() = default;
    // sysRoot: where sysfs is, for the latency timer (tests give a tree of their own).
    explicit TTermiosDevice(std::string sysRoot) : FLatency(std::move(sysRoot)) {}
    // identify: what is known of a device node (the default knows the by-id name only).
    explicit TTermiosDevice(TIdentityLookup identify, std::string sysRoot = "/sys")
        : FIdentify(std::move(identify)), FLatency(std::move(sysRoot)) {}
    ~TTermiosDevice() override;

    bool Open(const std::string& path) override;
    void Close() override;
    void Release() override;
    bool IsOpen() const noexcept override { return FFd >= 0; }
    bool Released() const noexcept override { return FReleased.load(); }
    int Handle() const noexcept override { return FFd; }
    int LastError() const noexcept override { return FLastError.load(); }
    TLineError LastFailure() const override;
    TLineKind Kind() const noexcept override { return TLineKind::Terminal; }
    bool Lost() const noexcept override { return FLost.load(); }

    bool GetState(TLineState& state) const override;
    bool SetState(const TLineState& state) override;
    bool Purge(std::uint32_t flags) override;
    bool Escape(TEscapeFunction function) override;

    int Read(void* buffer, int count, TDeadline deadline, bool waitFirst = false) override;
    int Write(const void* buffer, int count, TDeadline deadline) override;
    bool WaitRoom(std::uint32_t count, std::uint32_t queueSize, TDeadline deadline,
                  std::uint32_t* room = nullptr) override;
    bool ClearError(TCommStatus& status) override;
    void ForgetErrors() override;

    TWaitResult WaitEvent(std::uint32_t& events, TDeadline deadline = kNoDeadline) override;
    void Wake() override;

    // The terminal's descriptor (for tests that look at the termios state).
    int Fd() const noexcept { return FFd; }
    // True when the driver hands on received bytes at once (set at open where it can be).
    bool LowLatency() const noexcept { return FLowLatency.load(); }
    // The low-latency mode and, on FTDI adapters, the latency timer: lowered to 1 ms while
    // the device is open where it can be, and put back at close.
    std::optional<TLineLatency> Latency() const override;

protected:
    // The polls watch CancelHandle(); a held read is woken by the terminal.
    void EndTransfers() override;

private:
    // What an open found, for the line to take it over.
    struct TOpened {
        int Fd = -1;
        int ReadFd = -1; // the held reads' description (-1 when none could be made: polls serve)
        TLineState State;
        bool LowLatency = false;
        TDeviceIdentity Identity;
        bool PseudoTerminal = false;
    };
    // Opens path exclusively in raw mode, unless it is someone's terminal or (lost given) not
    // the device that was lost: Fd -1 then, with the failure recorded.
    TOpened OpenTerminal(const std::string& path, const TDeviceIdentity* lost);
    bool Reopen(const std::string& path);
    void Refuse(TLineError failure);
    void OpenFailed(int error);
    void Reset(const TLineState& state, bool lowLatency);
    // The check every operation on the line makes first: false with LastError() set
    // (EBADF closed or released, EIO lost).
    bool Usable();
    void MarkLost(int error);
    // Records a failed call's errno; a vanished device's errno also marks the loss.
    void Fail(int error);
    void DrainWake();
    // The steps of WaitEvent: what the queue and the modem lines say without waiting (and
    // how soon to look again), then the wait on the device and the wake-up.
    std::uint32_t TxEmptyEvent(std::uint32_t mask, int& pollMs);
    std::uint32_t ModemEvents(std::uint32_t mask, int& pollMs);
    struct TReady {
        bool Arrived = false, Woken = false, Lost = false;
    };
    TReady WaitReady(int timeoutMs);
    TWaitResult WaitWhileLost(TDeadline deadline);
    std::uint32_t TakeErrorCounts();

    TIdentityLookup FIdentify = ByIdIdentity;
    // Of the device Open took: what it is, and how its name reached it.
    TDeviceIdentity FIdentity;
    bool FFollowLink = false;  // the user named a symbolic link: it is followed at a reopen
    bool FBarePtyName = false; // a /dev/pts/N by its number: not reopened after a hang-up
    mutable std::mutex FFailureLock;
    TLineError FFailure;

    int FFd = -1;
    int FReadFd = -1; // blocking, for held reads only; its number is kept from Open to Close
    int FWakeFd = -1; // eventfd: a mask change, a wake-up or Close ends the wait at once
    int FPollFd = -1; // epoll, edge-triggered on the device so unread bytes are not re-reported
    std::atomic<int> FLastError{0};
    std::atomic<bool> FLowLatency{false};
    std::atomic<bool> FLost{false};
    std::atomic<bool> FReleased{false};
    std::atomic<bool> FTxPending{false}; // bytes written since the last EV_TXEMPTY
    std::atomic<bool> FWoken{false};     // a Wake() call, as opposed to a write's wake-up
    // At least the bytes the output queue holds: written since the driver last said.
    std::atomic<std::uint32_t> FUnsentBound{0};
    int FLines = -1; // modem lines at the last look, for EV_CTS etc.
    TLatencyTimer FLatency;

    mutable std::mutex FStateLock; // owner thread and handlers may both assign settings
    TLineState FState;

    std::atomic<bool> FNoCounters{false}; // the driver has no error counters (a pty)
    std::mutex FCountLock; // ClearError runs on the watcher and on Read/Write callers
    struct TCounts {
        int Frame = 0, Overrun = 0, Parity = 0, Brk = 0, BufOverrun = 0;
    } FCounts;
};

} // namespace line
