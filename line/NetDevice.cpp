#include "line/NetDevice.h"

#include <cerrno>
#include <cstring>

namespace line {

namespace {

// Handles of network lines: numbers no descriptor of this process is likely to take, distinct
// per open so a stale one never names a newer line.
std::atomic<int> gNextHandle{1 << 20};

// How a connection's failure reads, from the errno the line gave it.
TLineErrorKind FailureKind(int error) {
    switch (error) {
    case ECONNREFUSED:
        return TLineErrorKind::Refused;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
        return TLineErrorKind::Unreachable;
    case ETIMEDOUT:
        return TLineErrorKind::TimedOut;
    default:
        return TLineErrorKind::Other;
    }
}

} // namespace

TLineError TNetDevice::LastFailure() const {
    const int error = FLastError.load();
    return TLineError{FailureKind(error),    error, std::strerror(error),
                      FLine.LastErrorText(), 0,     {}};
}

TNetDevice::~TNetDevice() {
    Close();
}

bool TNetDevice::Open(const std::string& path) {
    if (Released()) {
        if (!FLine.Reconnect()) {
            FLastError = FLine.LastError();
            return false;
        }
        FReleased = false;
        return true;
    }
    if (IsOpen()) {
        FLastError = EBUSY;
        return false;
    }
    // Transfers run again from a new open on, as the line's connect is one of its waits.
    ResetCancel();
    FLine.ResumeWaits();
    if (!FLine.Open(path)) {
        FLastError = FLine.LastError();
        return false;
    }
    FTxPending = false;
    FHandle = gNextHandle.fetch_add(1);
    return true;
}

void TNetDevice::Close() {
    if (!IsOpen())
        return;
    FLine.Close();
    FReleased = false;
    FHandle = -1;
    ResetMask();
    FLine.Wake();
}

void TNetDevice::Release() {
    if (!IsOpen() || Released())
        return;
    FLastError = Lost() && FLine.LastError() != 0 ? FLine.LastError() : EIO;
    FLine.Hangup();
    FReleased = true;
}

bool TNetDevice::Lost() const noexcept {
    return FReleased.load() || FLine.Lost();
}

bool TNetDevice::Usable() {
    if (!IsOpen() || Released()) {
        FLastError = EBADF;
        return false;
    }
    if (FLine.Lost()) {
        FLastError = EIO;
        return false;
    }
    return true;
}

bool TNetDevice::GetState(TLineState& state) const {
    return IsOpen() && !Released() && FLine.GetState(state);
}

bool TNetDevice::SetState(const TLineState& state) {
    return Usable() && FLine.SetState(state);
}

bool TNetDevice::Purge(std::uint32_t flags) {
    if (!Usable())
        return false;
    // Output already handed to the connection cannot be called back; input can be dropped.
    if ((flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0)
        FLine.DropInput();
    return true;
}

bool TNetDevice::Escape(TEscapeFunction function) {
    return Usable() && FLine.Escape(function);
}

int TNetDevice::Read(void* buffer, int count, TDeadline deadline, bool) {
    if (!IsOpen() || Released()) {
        FLastError = EBADF;
        return -1;
    }
    if (Cancelled())
        return 0;
    const int n = FLine.ReadSome(buffer, count, deadline);
    if (n < 0)
        FLastError = EIO;
    return n;
}

int TNetDevice::Write(const void* buffer, int count, TDeadline deadline) {
    if (!Usable())
        return -1;
    const int n = FLine.Write(buffer, count, deadline);
    if (n < 0)
        FLastError = EIO;
    if (n > 0) {
        FTxPending = true;
        if ((Mask() & EV_TXEMPTY) != 0)
            FLine.Wake();
    }
    return n;
}

bool TNetDevice::WaitRoom(std::uint32_t count, std::uint32_t queueSize, TDeadline,
                          std::uint32_t* room) {
    if (!Usable() || count > queueSize)
        return false;
    if (room != nullptr)
        *room = queueSize;
    return true;
}

bool TNetDevice::ClearError(TCommStatus& status) {
    status = TCommStatus{};
    if (!IsOpen() || Lost()) {
        status.Errors = CE_IOE;
        return false;
    }
    status.InQue = static_cast<std::uint32_t>(FLine.Pending());
    return true;
}

TWaitResult TNetDevice::WaitEvent(std::uint32_t& events, TDeadline deadline) {
    events = 0;
    if (!IsOpen())
        return TWaitResult::Events;
    // A mask change from before this wait is already in the mask read below.
    FLine.ForgetWake();
    const TWaitScope waiting(*this);
    for (;;) {
        const std::uint32_t mask = Mask();
        if (mask == 0)
            return TWaitResult::Events;
        if (Lost())
            return FLine.WaitWake(deadline) ? TWaitResult::Lost : TWaitResult::TimedOut;
        if ((mask & EV_TXEMPTY) != 0 && FTxPending.exchange(false)) {
            events = EV_TXEMPTY;
            return TWaitResult::Events;
        }
        if (deadline != kNoDeadline && std::chrono::steady_clock::now() >= deadline)
            return TWaitResult::TimedOut;
        switch (FLine.WaitEvent(deadline)) {
        case TNetWait::Data:
            events = Mask() & EV_RXCHAR;
            if (events != 0)
                return TWaitResult::Events;
            break;
        case TNetWait::Woken:
            // A write's wake-up for EV_TXEMPTY is looked at above; anything else ends the wait.
            if (!((Mask() & EV_TXEMPTY) != 0 && FTxPending.load()))
                return TWaitResult::Events;
            break;
        case TNetWait::Lost:
            return TWaitResult::Lost; // found by this wait: reported at once
        case TNetWait::TimedOut:
            return TWaitResult::TimedOut;
        }
    }
}

} // namespace line
