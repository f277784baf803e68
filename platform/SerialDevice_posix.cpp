#include "platform/SerialDevice.h"

#include "platform/Termios2.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

using TClock = std::chrono::steady_clock; // CLOCK_MONOTONIC: immune to clock changes

// Milliseconds left until deadline, rounded up so a poll never wakes early and spins.
int MsLeft(TClock::time_point deadline) {
    const auto left = deadline - TClock::now();
    if (left <= TClock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// Ioctls a pseudo-terminal (or an odd driver) does not know: nothing to do, not a failure.
bool Unsupported(int error) {
    return error == ENOTTY || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool ModemLines(int fd, unsigned long request, int bits) {
    if (bits == 0 || ioctl(fd, request, &bits) == 0)
        return true;
    return Unsupported(errno);
}

// USB adapters hold received bytes back for up to 16 ms by default, which a one-byte-at-a-time
// exchange pays at every turn; the flag hands them on at once. Drivers without it (ptys)
// refuse the ioctl, and that is no failure of the open.
bool SetLowLatency(int fd) {
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0)
        return false;
    constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);
    if ((ss.flags & kLowLatency) != 0)
        return true;
    ss.flags |= kLowLatency;
    return ioctl(fd, TIOCSSERIAL, &ss) == 0;
}

constexpr std::uint32_t kModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
constexpr int kModemPollMs = 50; // no fd wakes on modem-line changes: looked at while asked for
constexpr int kTxEmptyPollMs = 10;

} // namespace

std::optional<std::string> DefaultDevicePath(int port, const std::string& dir) {
    if (port <= 0)
        return std::nullopt;
    const std::string n = std::to_string(port - 1);
    for (const char* prefix : {"/ttyUSB", "/ttyACM"}) {
        std::string path = dir + prefix + n;
        std::error_code ec;
        if (std::filesystem::exists(path, ec))
            return path;
    }
    return dir + "/ttyS" + n;
}

std::optional<std::string> DevicePathFor(int port, const TDevicePathMap& map) {
    if (port <= 0)
        return std::nullopt;
    if (map) {
        if (auto path = map(port); path && !path->empty())
            return path;
    }
    return DefaultDevicePath(port);
}

TSerialDevice::~TSerialDevice() {
    Close();
    if (FCancelFd >= 0)
        ::close(FCancelFd);
}

// Opens path exclusively in raw mode; the descriptor, or -1 with errno set.
int TSerialDevice::OpenTerminal(const std::string& path, TLineState& state, bool& lowLatency) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    auto fail = [&](int error) {
        ::close(fd);
        errno = error;
        return -1;
    };
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return fail(errno); // not a terminal
    // TIOCEXCL does not stop a privileged second opener; the lock does.
    if (ioctl(fd, TIOCEXCL) != 0 && !Unsupported(errno))
        return fail(errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);

    std::uint32_t speed = 0;
    if (GetExactSpeed(fd, speed) != 0 || speed == 0)
        speed = 9600;
    state = LineStateFromTermios(tio, speed);
    state.Flags &= ~(fOutX | fInX); // a cooked terminal's XON/XOFF is no part of raw mode
    termios raw = tio;
    MapLineState(state, raw);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        const int error = errno;
        ioctl(fd, TIOCNXCL);
        return fail(error);
    }
    lowLatency = SetLowLatency(fd);
    return fd;
}

// What a fresh device starts with, at open and at reattach.
void TSerialDevice::Reset(const TLineState& state, bool lowLatency) {
    FLastError = 0;
    FLowLatency = lowLatency;
    FTxPending.store(false);
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        FState = state;
    }
    FLines = -1;
    FNoCounters.store(false); // a replugged adapter may be another kind
    {
        std::lock_guard<std::mutex> lock(FCountLock);
        FCounts = TCounts{};
    }
    TCommStatus ignored;
    ClearError(ignored); // errors from before the open are not ours
}

bool TSerialDevice::Open(const std::string& path) {
    if (IsOpen()) {
        FLastError = EBUSY;
        return false;
    }
    TLineState state;
    bool lowLatency = false;
    const int fd = OpenTerminal(path, state, lowLatency);
    if (fd < 0) {
        FLastError = errno;
        return false;
    }

    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event dev{};
    dev.events = EPOLLIN | EPOLLET; // each arrival once, whether or not it is read
    dev.data.fd = fd;
    epoll_event wev{};
    wev.events = EPOLLIN;
    wev.data.fd = wake;
    if (wake < 0 || ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, fd, &dev) != 0 ||
        epoll_ctl(ep, EPOLL_CTL_ADD, wake, &wev) != 0) {
        const int error = errno;
        if (wake >= 0)
            ::close(wake);
        if (ep >= 0)
            ::close(ep);
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        FLastError = error;
        return false;
    }

    FFd = fd;
    FWakeFd = wake;
    FPollFd = ep;
    FReadCalls.store(0);
    FWriteCalls.store(0);
    FLost.store(false);
    FDetached.store(false);
    FMask.store(0);
    FMaskChanged.store(false);
    // Without the descriptor a cancel is seen between waits only, within the time-outs.
    if (FCancelFd < 0)
        FCancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = ::read(FCancelFd, &count, sizeof count);
    FCancelled.store(false);
    Reset(state, lowLatency);
    return true;
}

void TSerialDevice::Detach() {
    if (!IsOpen() || FDetached.load())
        return;
    MarkLost(FLost.load() ? FLastError.load() : EIO);
    epoll_ctl(FPollFd, EPOLL_CTL_DEL, FFd, nullptr);
    tcflush(FFd, TCOFLUSH); // a device that is only half gone would otherwise hold close
    // The dead device goes; /dev/null takes its descriptor number, so Fd() never names a file
    // that someone else opened meanwhile.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return; // the dead descriptor stays until Close: still lost, just not let go
    if (dup3(null, FFd, O_CLOEXEC) >= 0)
        FDetached.store(true);
    ::close(null);
}

bool TSerialDevice::Reattach(const std::string& path) {
    if (!IsOpen() || !FDetached.load())
        return false;
    TLineState state;
    bool lowLatency = false;
    const int fd = OpenTerminal(path, state, lowLatency);
    if (fd < 0) {
        FLastError = errno;
        return false;
    }
    // The lock and the exclusive mode belong to the open file, which the number now shares.
    const bool moved = dup3(fd, FFd, O_CLOEXEC) >= 0;
    const int error = errno;
    ::close(fd);
    if (!moved) {
        FLastError = error;
        return false;
    }
    epoll_event dev{};
    dev.events = EPOLLIN | EPOLLET;
    dev.data.fd = FFd;
    if (epoll_ctl(FPollFd, EPOLL_CTL_ADD, FFd, &dev) != 0) {
        FLastError = errno;
        Detach(); // dup3 closed /dev/null; put it back so the device is let go again
        return false;
    }
    FDetached.store(false);
    FLost.store(false);
    Reset(state, lowLatency);
    return true;
}

bool TSerialDevice::WaitWake(int timeoutMs) {
    if (!IsOpen())
        return false;
    pollfd p{FWakeFd, POLLIN, 0};
    int r = 0;
    while ((r = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (r <= 0)
        return false;
    DrainWake();
    return true;
}

void TSerialDevice::CancelTransfers() {
    FCancelled.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FCancelFd, &one, sizeof one);
}

void TSerialDevice::Close() {
    if (!IsOpen())
        return;
    // close() would otherwise wait (up to 30 s) for output held back by flow control.
    tcflush(FFd, TCOFLUSH);
    ioctl(FFd, TIOCNXCL);
    flock(FFd, LOCK_UN);
    ::close(FFd);
    ::close(FPollFd);
    ::close(FWakeFd);
    FFd = FPollFd = FWakeFd = -1;
    FDetached.store(false);
}

bool TSerialDevice::LostErrno(int error) const {
    return error == EIO || error == ENXIO || error == ENODEV;
}

void TSerialDevice::MarkLost(int error) {
    FLastError = error;
    FLost.store(true);
}

bool TSerialDevice::GetState(TLineState& state) const {
    if (!IsOpen())
        return false;
    std::lock_guard<std::mutex> lock(FStateLock);
    state = FState;
    return true;
}

bool TSerialDevice::SetState(const TLineState& state) {
    if (!IsOpen() || Lost())
        return false;
    std::lock_guard<std::mutex> lock(FStateLock);
    termios old{};
    if (tcgetattr(FFd, &old) != 0) {
        FLastError = errno;
        return false;
    }
    termios want = old;
    const TLineMapping mapping = MapLineState(state, want);
    if (!mapping.Accepted) {
        FLastError = EINVAL;
        return false;
    }
    std::uint32_t oldSpeed = FState.BaudRate;
    GetExactSpeed(FFd, oldSpeed);
    auto restore = [&](int error) {
        tcsetattr(FFd, TCSANOW, &old);
        SetExactSpeed(FFd, oldSpeed);
        FLastError = error;
        return false;
    };
    if (tcsetattr(FFd, TCSANOW, &want) != 0)
        return restore(errno);
    // The speed last: a termios set afterwards would put a fixed rate back.
    if (SetExactSpeed(FFd, state.BaudRate) != 0)
        return restore(errno);
    // Drivers may quietly take something else: only what reads back counts as taken.
    termios got{};
    std::uint32_t gotSpeed = 0;
    if (tcgetattr(FFd, &got) != 0 || GetExactSpeed(FFd, gotSpeed) != 0)
        return restore(errno);
    if (!SameLineFlags(want, got) || gotSpeed != state.BaudRate)
        return restore(EINVAL);
    if (!ModemLines(FFd, TIOCMBIS, mapping.ModemSet) ||
        !ModemLines(FFd, TIOCMBIC, mapping.ModemClear)) {
        FLastError = errno;
        if (LostErrno(errno))
            MarkLost(errno);
    }
    FState = state;
    return true;
}

void TSerialDevice::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
}

void TSerialDevice::DrainWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(FWakeFd, &count, sizeof count);
}

bool TSerialDevice::SetMask(std::uint32_t mask) {
    if (!IsOpen())
        return false;
    FMask.store(mask);
    FMaskChanged.store(true);
    Wake();
    return true;
}

bool TSerialDevice::GetMask(std::uint32_t& mask) const {
    if (!IsOpen())
        return false;
    mask = FMask.load();
    return true;
}

TWaitResult TSerialDevice::WaitEvent(std::uint32_t& events) {
    events = 0;
    if (!IsOpen())
        return TWaitResult::Events;
    // A mask change from before this wait is already in the mask we read below.
    DrainWake();
    FMaskChanged.store(false);
    struct TWaitingFlag {
        std::atomic<bool>& Flag;
        explicit TWaitingFlag(std::atomic<bool>& flag) : Flag(flag) { Flag.store(true); }
        ~TWaitingFlag() { Flag.store(false); }
    } waiting(FWaiting);
    for (;;) {
        const std::uint32_t mask = FMask.load();
        if (mask == 0)
            return TWaitResult::Events;
        if (Lost()) {
            // Found before: only the wake-up is left to wait for, a gone device is not
            // polled again.
            pollfd p{FWakeFd, POLLIN, 0};
            while (poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
            DrainWake();
            FMaskChanged.store(false);
            return TWaitResult::Lost;
        }

        std::uint32_t bits = 0;
        int timeout = -1;
        if ((mask & EV_TXEMPTY) != 0 && FTxPending.load()) {
            int outq = 0;
            if (ioctl(FFd, TIOCOUTQ, &outq) != 0)
                outq = 0; // a pseudo-terminal queues nothing
            if (outq == 0) {
                FTxPending.store(false);
                bits |= EV_TXEMPTY;
            } else {
                timeout = kTxEmptyPollMs;
            }
        }
        if ((mask & kModemEvents) != 0) {
            int lines = 0;
            if (ioctl(FFd, TIOCMGET, &lines) == 0) {
                if (FLines >= 0) {
                    const int changed = lines ^ FLines;
                    if ((changed & TIOCM_CTS) != 0)
                        bits |= mask & EV_CTS;
                    if ((changed & TIOCM_DSR) != 0)
                        bits |= mask & EV_DSR;
                    if ((changed & TIOCM_CD) != 0)
                        bits |= mask & EV_RLSD;
                    if ((changed & TIOCM_RI) != 0 && (lines & TIOCM_RI) == 0)
                        bits |= mask & EV_RING; // the trailing edge of a ring
                }
                FLines = lines;
                timeout = timeout < 0 ? kModemPollMs : std::min(timeout, kModemPollMs);
            }
        }
        if (bits != 0) {
            events = bits;
            return TWaitResult::Events;
        }

        epoll_event ready[2];
        const int n = epoll_wait(FPollFd, ready, 2, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            MarkLost(errno); // a broken wait would otherwise spin
            return TWaitResult::Lost;
        }
        bool changed = false;
        for (int i = 0; i < n; ++i) {
            if (ready[i].data.fd == FWakeFd) {
                DrainWake();
                changed = FMaskChanged.exchange(false) || changed;
                continue;
            }
            if ((ready[i].events & (EPOLLHUP | EPOLLERR)) != 0)
                MarkLost(EIO);
            else if ((ready[i].events & EPOLLIN) != 0)
                bits |= FMask.load() & EV_RXCHAR;
        }
        if (Lost())
            return TWaitResult::Lost; // found by this wait: reported at once
        if (changed || bits != 0) {
            events = bits;
            return TWaitResult::Events;
        }
    }
}

bool TSerialDevice::Setup(std::uint32_t inQueue, std::uint32_t outQueue) {
    if (!IsOpen())
        return false;
    FInQueue = inQueue;
    FOutQueue = outQueue;
    return true;
}

bool TSerialDevice::Purge(std::uint32_t flags) {
    if (!IsOpen())
        return false;
    const bool rx = (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0;
    const bool tx = (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) != 0;
    if (!rx && !tx)
        return true;
    if (tx)
        FTxPending.store(false);
    if (tcflush(FFd, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) == 0)
        return true;
    FLastError = errno;
    if (LostErrno(errno))
        MarkLost(errno);
    return false;
}

bool TSerialDevice::SetTimeouts(const TCommTimeouts& timeouts) {
    if (!IsOpen())
        return false;
    FTimeouts = timeouts;
    return true;
}

bool TSerialDevice::Escape(TEscapeFunction function) {
    if (!IsOpen())
        return false;
    int result = 0;
    switch (function) {
    case TEscapeFunction::SETRTS:
        result = ModemLines(FFd, TIOCMBIS, TIOCM_RTS) ? 0 : -1;
        break;
    case TEscapeFunction::CLRRTS:
        result = ModemLines(FFd, TIOCMBIC, TIOCM_RTS) ? 0 : -1;
        break;
    case TEscapeFunction::SETDTR:
        result = ModemLines(FFd, TIOCMBIS, TIOCM_DTR) ? 0 : -1;
        break;
    case TEscapeFunction::CLRDTR:
        result = ModemLines(FFd, TIOCMBIC, TIOCM_DTR) ? 0 : -1;
        break;
    case TEscapeFunction::SETBREAK:
        result = ioctl(FFd, TIOCSBRK) == 0 || Unsupported(errno) ? 0 : -1;
        break;
    case TEscapeFunction::CLRBREAK:
        result = ioctl(FFd, TIOCCBRK) == 0 || Unsupported(errno) ? 0 : -1;
        break;
    }
    if (result == 0)
        return true;
    FLastError = errno;
    if (LostErrno(errno))
        MarkLost(errno);
    return false;
}

// -1: no limit.
int TSerialDevice::TimeoutMs(std::uint32_t multiplier, std::uint32_t constant, int count) const {
    const unsigned long long total =
        static_cast<unsigned long long>(multiplier) * static_cast<unsigned>(count) + constant;
    if (total == 0)
        return -1;
    return static_cast<int>(std::min<unsigned long long>(total, 1u << 30));
}

int TSerialDevice::Read(void* buffer, int count) {
    if (!IsOpen()) {
        FLastError = EBADF;
        return -1;
    }
    if (Lost()) {
        FLastError = EIO;
        return -1;
    }
    if (count <= 0)
        return 0;
    const bool waitingOnly = FTimeouts.ReadIntervalTimeout == MAXDWORD &&
                             FTimeouts.ReadTotalTimeoutMultiplier == 0 &&
                             FTimeouts.ReadTotalTimeoutConstant == 0;
    const int limit =
        TimeoutMs(FTimeouts.ReadTotalTimeoutMultiplier, FTimeouts.ReadTotalTimeoutConstant, count);
    const auto deadline = TClock::now() + std::chrono::milliseconds(limit < 0 ? 0 : limit);
    auto* p = static_cast<unsigned char*>(buffer);
    int got = 0;
    // Gathers up to count bytes until the total time-out; no time-out at all waits for good.
    while (got < count) {
        const int wait = waitingOnly ? 0 : limit < 0 ? (1 << 30) : MsLeft(deadline);
        const int n = ReadSome(p + got, count - got, wait);
        if (n < 0)
            return got > 0 ? got : -1;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

int TSerialDevice::ReadSome(void* buffer, int count, int timeoutMs, bool waitFirst) {
    if (!IsOpen()) {
        FLastError = EBADF;
        return -1;
    }
    if (Lost()) {
        FLastError = EIO;
        return -1;
    }
    if (count <= 0 || Cancelled())
        return 0;
    const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (bool skipRead = waitFirst && timeoutMs > 0;; skipRead = false) {
        if (!skipRead) {
            FReadCalls.fetch_add(1, std::memory_order_relaxed);
            const ssize_t n = ::read(FFd, buffer, static_cast<std::size_t>(count));
            if (n > 0)
                return static_cast<int>(n);
            if (n == 0) {
                MarkLost(EIO); // a raw terminal reads 0 bytes only once hung up
                return -1;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                if (LostErrno(errno))
                    MarkLost(errno);
                else
                    FLastError = errno;
                return -1;
            }
        }
        const int wait = MsLeft(deadline);
        if (wait == 0)
            return 0;
        pollfd pfds[2] = {{FFd, POLLIN, 0}, {FCancelFd, POLLIN, 0}};
        const pollfd& pfd = pfds[0];
        const int r = poll(pfds, 2, wait);
        if (r < 0 && errno != EINTR) {
            FLastError = errno;
            return -1;
        }
        if (Cancelled())
            return 0;
        // With POLLIN the read above tells data from a hang-up; without it nothing will come.
        if (r > 0 && (pfd.revents & POLLIN) == 0 &&
            (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            MarkLost(EIO);
            return -1;
        }
    }
}

int TSerialDevice::Write(const void* buffer, int count) {
    if (!IsOpen()) {
        FLastError = EBADF;
        return -1;
    }
    if (Lost()) {
        FLastError = EIO;
        return -1;
    }
    if (count <= 0)
        return 0;
    const int limit = TimeoutMs(FTimeouts.WriteTotalTimeoutMultiplier,
                                FTimeouts.WriteTotalTimeoutConstant, count);
    const auto deadline = TClock::now() + std::chrono::milliseconds(limit < 0 ? 0 : limit);
    const auto* p = static_cast<const unsigned char*>(buffer);
    int sent = 0;
    bool failed = false;
    while (sent < count) {
        FWriteCalls.fetch_add(1, std::memory_order_relaxed);
        const ssize_t n = ::write(FFd, p + sent, static_cast<std::size_t>(count - sent));
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            if (LostErrno(errno))
                MarkLost(errno);
            else
                FLastError = errno;
            failed = true;
            break;
        }
        // No room in the driver: wait for it, never for the bytes to leave the line.
        const int wait = limit < 0 ? -1 : MsLeft(deadline);
        if (wait == 0 || Cancelled())
            break;
        pollfd pfds[2] = {{FFd, POLLOUT, 0}, {FCancelFd, POLLIN, 0}};
        const pollfd& pfd = pfds[0];
        const int r = poll(pfds, 2, wait);
        if (r < 0 && errno != EINTR) {
            FLastError = errno;
            failed = true;
            break;
        }
        if (Cancelled())
            break;
        if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            MarkLost(EIO);
            failed = true;
            break;
        }
    }
    // Only a mask that asks for it records the queue's emptying, as it is not reported later.
    if (sent > 0 && (FMask.load() & EV_TXEMPTY) != 0) {
        FTxPending.store(true);
        Wake(); // a wait begun before this write must now watch the queue empty
    }
    if (sent > 0)
        return sent;
    return failed ? -1 : 0;
}

bool TSerialDevice::WaitRoom(std::uint32_t count, std::uint32_t queueSize, std::uint32_t* room) {
    if (!IsOpen() || Lost() || count > queueSize)
        return false;
    const int limit = TimeoutMs(FTimeouts.WriteTotalTimeoutMultiplier,
                                FTimeouts.WriteTotalTimeoutConstant, static_cast<int>(count));
    const auto deadline = TClock::now() + std::chrono::milliseconds(limit < 0 ? 0 : limit);
    for (;;) {
        int outq = 0;
        if (ioctl(FFd, TIOCOUTQ, &outq) != 0) {
            if (LostErrno(errno)) {
                MarkLost(errno);
                return false;
            }
            outq = 0;
        }
        const std::uint32_t queued = static_cast<std::uint32_t>(std::max(outq, 0));
        if (queued <= queueSize && queueSize - queued >= count) {
            if (room != nullptr)
                *room = queueSize - queued;
            return true;
        }
        // Sleep about as long as the surplus takes to leave at the line speed; the device
        // stays in the poll so that a hang-up ends the wait.
        const std::uint32_t surplus = count - (queueSize > queued ? queueSize - queued : 0);
        std::uint32_t baud = 9600;
        {
            std::lock_guard<std::mutex> lock(FStateLock);
            baud = std::max<std::uint32_t>(FState.BaudRate, 1);
        }
        long long drainMs = static_cast<long long>(surplus) * 10 * 1000 / baud + 1;
        int wait = static_cast<int>(std::min<long long>(drainMs, 1 << 30));
        if (limit >= 0) {
            const int left = MsLeft(deadline);
            if (left == 0)
                return false;
            wait = std::min(wait, left);
        }
        if (Cancelled())
            return false; // what fits was given; no waiting for more
        pollfd pfds[2] = {{FFd, 0, 0}, {FCancelFd, POLLIN, 0}};
        if (poll(pfds, 2, wait) > 0 && (pfds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            MarkLost(EIO);
            return false;
        }
        if (Cancelled())
            return false;
    }
}

bool TSerialDevice::ClearError(TCommStatus& status) {
    status = TCommStatus{};
    if (!IsOpen())
        return false;
    if (Lost()) {
        status.Errors = CE_IOE;
        return false;
    }
    int inq = 0;
    if (ioctl(FFd, FIONREAD, &inq) != 0) {
        MarkLost(errno);
        status.Errors = CE_IOE;
        return false;
    }
    int outq = 0;
    if (ioctl(FFd, TIOCOUTQ, &outq) != 0)
        outq = 0;
    status.InQue = static_cast<std::uint32_t>(std::max(inq, 0));
    status.OutQue = static_cast<std::uint32_t>(std::max(outq, 0));

    status.Errors |= TakeErrorCounts();
    return true;
}

void TSerialDevice::ForgetErrors() {
    if (IsOpen() && !Lost())
        TakeErrorCounts();
}

// The error flags since the last look, from the driver's counters (real UARTs and USB
// adapters). A driver without them says so once and is not asked again.
std::uint32_t TSerialDevice::TakeErrorCounts() {
    if (FNoCounters.load())
        return 0;
    serial_icounter_struct ic{};
    if (ioctl(FFd, TIOCGICOUNT, &ic) != 0) {
        if (errno == ENOTTY || errno == EINVAL)
            FNoCounters.store(true);
        return 0;
    }
    std::uint32_t errors = 0;
    std::lock_guard<std::mutex> lock(FCountLock);
    if (ic.frame != FCounts.Frame)
        errors |= CE_FRAME;
    if (ic.overrun != FCounts.Overrun)
        errors |= CE_OVERRUN;
    if (ic.parity != FCounts.Parity)
        errors |= CE_RXPARITY;
    if (ic.brk != FCounts.Brk)
        errors |= CE_BREAK;
    if (ic.buf_overrun != FCounts.BufOverrun)
        errors |= CE_RXOVER;
    FCounts = {ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
    return errors;
}

} // namespace platform
