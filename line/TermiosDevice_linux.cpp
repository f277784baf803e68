#include "line/TermiosDevice.h"

#include "line/DeviceLock.h"
#include "line/TerminalSession.h"
#include "line/Termios2.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <termios.h>
#include <unistd.h>

namespace line {

namespace {

// Ioctls a pseudo-terminal (or an odd driver) does not know: nothing to do, not a failure.
bool Unsupported(int error) {
    return error == ENOTTY || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// How a terminal's failure reads: the errno of the call that failed, in kinds.
TLineErrorKind FailureKind(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return TLineErrorKind::NotFound;
    case EACCES:
    case EPERM:
        return TLineErrorKind::Permission;
    case EBUSY: // also the lock held by another opener
        return TLineErrorKind::Busy;
    case EINVAL:
        return TLineErrorKind::BadName;
    default:
        return TLineErrorKind::Other;
    }
}

bool VanishedErrno(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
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

bool WatchDevice(int epoll, int fd) {
    epoll_event dev{};
    dev.events = EPOLLIN | EPOLLET; // each arrival once, whether or not it is read
    dev.data.fd = fd;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &dev) == 0;
}

// The smaller of two poll time-outs, -1 meaning none.
int Sooner(int a, int b) {
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

// A read that has this long or more to wait waits in read() itself, on a blocking description
// of the terminal, under the terminal's read timer (VMIN 0, VTIME in tenths of a second: the
// read returns at the first byte or when the timer ends): one system call where a poll and a
// read are two. The timer is shorter than such a wait by more than the kernel lets a timer of
// that length run late, so the deadline holds; what is left after it goes to the poll.
constexpr cc_t kHeldReadTenths = 8;
constexpr int kHeldReadFromMs = kHeldReadTenths * 100 + 150;

// Raw mode with the read timer. A non-blocking read still returns at once: EAGAIN when
// nothing is there, as with VMIN 1.
void SetReadTimer(termios& tio) {
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = kHeldReadTenths;
}

// A second open file of the terminal behind fd, found through fd itself, blocking for reads
// (O_NONBLOCK belongs to the open file, not to the terminal); -1 when it cannot be had. Opened
// without waiting for a carrier, as the first was.
int OpenHeldReads(int fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int held = ::open(self.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (held < 0)
        return -1;
    const int flags = fcntl(held, F_GETFL);
    if (flags < 0 || fcntl(held, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(held);
        return -1;
    }
    return held;
}

constexpr std::uint32_t kModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
constexpr int kModemPollMs = 50; // no fd wakes on modem-line changes: looked at while asked for
constexpr int kTxEmptyPollMs = 10;

} // namespace

TTermiosDevice::~TTermiosDevice() {
    Close();
}

TTermiosDevice::TOpened TTermiosDevice::OpenTerminal(const std::string& path,
                                                     const TDeviceIdentity* lost) {
    TOpened opened;
    // The slow checks (the processes' sessions, udev's identity) are made on the path before
    // the open: a far end that sends as soon as the port is held must not lose its first
    // bytes to the flush that follows the open. An open is already an act on the terminal, so
    // someone's terminal and another adapter are refused before it too.
    struct stat named {};
    // A path that is no device is left to the open and the terminal's check to tell.
    const bool seen = ::stat(path.c_str(), &named) == 0 && S_ISCHR(named.st_mode);
    const auto check = [&](const struct stat& st,
                           bool pseudoTerminal) -> std::optional<TLineError> {
        if (const auto session = OtherSessionOf(st))
            return TLineError{
                TLineErrorKind::SessionTerminal, 0, {}, {}, session->Leader, session->Program};
        opened.Identity = FIdentify ? FIdentify(st.st_rdev) : TDeviceIdentity{};
        opened.Identity.Node = st.st_rdev;
        if (lost != nullptr && !SameDevice(*lost, opened.Identity, FFollowLink))
            return TLineError{TLineErrorKind::OtherDevice, 0, {}, {}, 0, {}};
        opened.PseudoTerminal = pseudoTerminal;
        return std::nullopt;
    };
    if (seen) {
        struct statfs fs {};
        const bool pty = ::statfs(path.c_str(), &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC;
        if (auto failure = check(named, pty)) {
            Refuse(std::move(*failure));
            return opened;
        }
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        OpenFailed(errno);
        return opened;
    }
    auto refuse = [&](TLineError failure) {
        ::close(fd);
        Refuse(std::move(failure));
        return opened;
    };
    auto fail = [&](int error) {
        if (opened.ReadFd >= 0)
            ::close(opened.ReadFd);
        opened.ReadFd = -1;
        ::close(fd);
        OpenFailed(error);
        return opened;
    };
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return fail(errno); // not a terminal
    // Nothing of the terminal changes before these checks: not even the lock's TIOCEXCL. This
    // process's own terminal is asked of the open file itself.
    if (const auto session = OwnSession(fd)) {
        TLineError failure{
            TLineErrorKind::SessionTerminal, 0, {}, {}, session->Leader, session->Program};
        return refuse(std::move(failure));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return fail(errno);
    // The path may have been pointed elsewhere since it was looked at: then the open file is
    // checked in full.
    if (!seen || st.st_dev != named.st_dev || st.st_ino != named.st_ino ||
        st.st_rdev != named.st_rdev) {
        struct statfs fs {};
        const bool pty = fstatfs(fd, &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC;
        if (auto failure = check(st, pty))
            return refuse(std::move(*failure));
    }
    opened.ReadFd = OpenHeldReads(fd); // before TIOCEXCL, which refuses a second open
    if (LockDevice(fd) != 0)           // this program's alone, as qevpc takes it
        return fail(errno);

    std::uint32_t speed = 0;
    if (GetExactSpeed(fd, speed) != 0 || speed == 0)
        speed = 9600;
    opened.State = LineStateFromTermios(tio, speed);
    // A cooked terminal's XON/XOFF is no part of raw mode.
    opened.State.XonXoffOut = false;
    opened.State.XonXoffIn = false;
    termios raw = tio;
    MapLineState(opened.State, raw);
    SetReadTimer(raw);
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        const int error = errno;
        UnlockDevice(fd);
        return fail(error);
    }
    opened.LowLatency = SetLowLatency(fd);
    opened.Fd = fd;
    return opened;
}

void TTermiosDevice::Refuse(TLineError failure) {
    FLastError = EPERM; // for callers that look at the number only: not ours to take
    std::lock_guard lock(FFailureLock);
    FFailure = std::move(failure);
}

void TTermiosDevice::OpenFailed(int error) {
    FLastError = error;
    std::lock_guard lock(FFailureLock);
    FFailure = TLineError{FailureKind(error), error, std::strerror(error), {}, 0, {}};
}

TLineError TTermiosDevice::LastFailure() const {
    std::lock_guard lock(FFailureLock);
    return FFailure;
}

// What a fresh device starts with, at open and at reopen.
void TTermiosDevice::Reset(const TLineState& state, bool lowLatency) {
    FLastError = 0;
    FLowLatency = lowLatency;
    FTxPending.store(false);
    FUnsentBound.store(0);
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

bool TTermiosDevice::Open(const std::string& path) {
    if (Released())
        return Reopen(path);
    if (IsOpen()) {
        OpenFailed(EBUSY);
        return false;
    }
    const TOpened opened = OpenTerminal(path, nullptr);
    const int fd = opened.Fd;
    if (fd < 0)
        return false;

    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event wev{};
    wev.events = EPOLLIN;
    wev.data.fd = wake;
    if (wake < 0 || ep < 0 || !WatchDevice(ep, fd) ||
        epoll_ctl(ep, EPOLL_CTL_ADD, wake, &wev) != 0) {
        const int error = errno;
        if (wake >= 0)
            ::close(wake);
        if (ep >= 0)
            ::close(ep);
        if (opened.ReadFd >= 0)
            ::close(opened.ReadFd);
        UnlockDevice(fd);
        ::close(fd);
        OpenFailed(error);
        return false;
    }

    struct stat named {};
    FFollowLink = ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode);
    FBarePtyName = opened.PseudoTerminal && !FFollowLink;
    FIdentity = opened.Identity;
    FFd = fd;
    FReadFd = opened.ReadFd;
    FWakeFd = wake;
    FPollFd = ep;
    FLost.store(false);
    FReleased.store(false);
    FWoken.store(false);
    ResetMask();
    ResetCancel();
    Reset(opened.State, opened.LowLatency);
    FLatency.Apply(path);
    return true;
}

void TTermiosDevice::Release() {
    if (!IsOpen() || Released())
        return;
    FLatency.Restore(); // a device only hung up keeps its timer; a vanished one took it along
    MarkLost(Lost() ? FLastError.load() : EIO);
    epoll_ctl(FPollFd, EPOLL_CTL_DEL, FFd, nullptr);
    tcflush(FFd, TCOFLUSH); // a device that is only half gone would otherwise hold close
    // The dead device goes; /dev/null takes its descriptor number, so Handle() never names a
    // file that someone else opened meanwhile.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return; // the dead descriptor stays until Close: still lost, just not let go
    if (dup3(null, FFd, O_CLOEXEC) >= 0)
        FReleased.store(true);
    if (FReadFd >= 0)
        dup3(null, FReadFd, O_CLOEXEC);
    ::close(null);
}

bool TTermiosDevice::Reopen(const std::string& path) {
    if (FBarePtyName) {
        Refuse(TLineError{TLineErrorKind::PseudoTerminalGone, 0, {}, {}, 0, {}});
        return false;
    }
    const TOpened opened = OpenTerminal(path, &FIdentity);
    const int fd = opened.Fd;
    const int readFd = opened.ReadFd;
    if (fd < 0)
        return false;
    // The lock and the exclusive mode belong to the open file, which the number now shares.
    // The held reads' number is kept as well (a device opened without one gets none now).
    const bool moved = dup3(fd, FFd, O_CLOEXEC) >= 0 &&
                       (FReadFd < 0 || readFd < 0 || dup3(readFd, FReadFd, O_CLOEXEC) >= 0);
    const int error = errno;
    ::close(fd);
    if (readFd >= 0)
        ::close(readFd);
    if (!moved) {
        OpenFailed(error);
        return false;
    }
    if (!WatchDevice(FPollFd, FFd)) {
        OpenFailed(errno);
        FReleased.store(false);
        Release(); // dup3 closed /dev/null; put it back so the device is let go again
        return false;
    }
    FReleased.store(false);
    FLost.store(false);
    Reset(opened.State, opened.LowLatency);
    FLatency.Apply(path); // a replugged adapter starts at its default again
    return true;
}

void TTermiosDevice::Close() {
    if (!IsOpen())
        return;
    FLatency.Restore();
    // Raw mode as other programs expect it: a blocking read waits for a byte, however long.
    if (termios tio{}; tcgetattr(FFd, &tio) == 0 && tio.c_cc[VTIME] != 0) {
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        tcsetattr(FFd, TCSANOW, &tio);
    }
    // close() would otherwise wait (up to 30 s) for output held back by flow control.
    tcflush(FFd, TCOFLUSH);
    UnlockDevice(FFd);
    if (FReadFd >= 0)
        ::close(FReadFd);
    FReadFd = -1;
    ::close(FFd);
    ::close(FPollFd);
    ::close(FWakeFd);
    FFd = FPollFd = FWakeFd = -1;
    FReleased.store(false);
}

std::optional<TLineLatency> TTermiosDevice::Latency() const {
    return TLineLatency{LowLatency(), FLatency.State()};
}

bool TTermiosDevice::Usable() {
    if (!IsOpen() || Released()) {
        FLastError = Released() ? EIO : EBADF;
        return false;
    }
    if (Lost()) {
        FLastError = EIO;
        return false;
    }
    return true;
}

void TTermiosDevice::MarkLost(int error) {
    FLastError = error;
    FLost.store(true);
}

void TTermiosDevice::Fail(int error) {
    if (VanishedErrno(error))
        MarkLost(error);
    else
        FLastError = error;
}

bool TTermiosDevice::GetState(TLineState& state) const {
    if (!IsOpen())
        return false;
    std::lock_guard<std::mutex> lock(FStateLock);
    state = FState;
    return true;
}

bool TTermiosDevice::SetState(const TLineState& state) {
    if (!Usable())
        return false;
    std::lock_guard<std::mutex> lock(FStateLock);
    termios old{};
    if (tcgetattr(FFd, &old) != 0) {
        FLastError = errno;
        return false;
    }
    termios want = old;
    const TLineMapping mapping = MapLineState(state, want);
    SetReadTimer(want);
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
        !ModemLines(FFd, TIOCMBIC, mapping.ModemClear))
        Fail(errno);
    FState = state;
    return true;
}

bool TTermiosDevice::Purge(std::uint32_t flags) {
    if (!Usable())
        return false;
    const bool rx = (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0;
    const bool tx = (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) != 0;
    if (!rx && !tx)
        return true;
    if (tx) {
        FTxPending.store(false);
        FUnsentBound.store(0);
    }
    if (tcflush(FFd, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) == 0)
        return true;
    Fail(errno);
    return false;
}

bool TTermiosDevice::Escape(TEscapeFunction function) {
    if (!Usable())
        return false;
    bool done = false;
    switch (function) {
    case TEscapeFunction::SETRTS:
        done = ModemLines(FFd, TIOCMBIS, TIOCM_RTS);
        break;
    case TEscapeFunction::CLRRTS:
        done = ModemLines(FFd, TIOCMBIC, TIOCM_RTS);
        break;
    case TEscapeFunction::SETDTR:
        done = ModemLines(FFd, TIOCMBIS, TIOCM_DTR);
        break;
    case TEscapeFunction::CLRDTR:
        done = ModemLines(FFd, TIOCMBIC, TIOCM_DTR);
        break;
    case TEscapeFunction::SETBREAK:
        done = ioctl(FFd, TIOCSBRK) == 0 || Unsupported(errno);
        break;
    case TEscapeFunction::CLRBREAK:
        done = ioctl(FFd, TIOCCBRK) == 0 || Unsupported(errno);
        break;
    }
    if (!done)
        Fail(errno);
    return done;
}

// A held read does not watch the cancel: its description is made non-blocking, and setting the
// terminal's state (the same state again) wakes its readers, so it returns at once. The
// state lock keeps a SetState on another thread from being undone by the stale copy.
void TTermiosDevice::EndTransfers() {
    if (FReadFd < 0)
        return;
    const int flags = fcntl(FReadFd, F_GETFL);
    if (flags >= 0)
        fcntl(FReadFd, F_SETFL, flags | O_NONBLOCK);
    std::lock_guard<std::mutex> lock(FStateLock);
    if (termios tio{}; tcgetattr(FFd, &tio) == 0)
        tcsetattr(FFd, TCSANOW, &tio);
}

void TTermiosDevice::Wake() {
    if (!IsOpen())
        return;
    FWoken.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
}

void TTermiosDevice::DrainWake() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(FWakeFd, &count, sizeof count);
}

// EV_TXEMPTY once the bytes written since the last report have left the driver; while some
// wait, look again soon (no descriptor wakes on an empty output queue).
std::uint32_t TTermiosDevice::TxEmptyEvent(std::uint32_t mask, int& pollMs) {
    if ((mask & EV_TXEMPTY) == 0 || !FTxPending.load())
        return 0;
    int outq = 0;
    if (ioctl(FFd, TIOCOUTQ, &outq) != 0)
        outq = 0; // a pseudo-terminal queues nothing
    if (outq == 0) {
        FTxPending.store(false);
        return EV_TXEMPTY;
    }
    pollMs = Sooner(pollMs, kTxEmptyPollMs);
    return 0;
}

// The modem-line changes since the last look, for the ones asked for.
std::uint32_t TTermiosDevice::ModemEvents(std::uint32_t mask, int& pollMs) {
    if ((mask & kModemEvents) == 0)
        return 0;
    int lines = 0;
    if (ioctl(FFd, TIOCMGET, &lines) != 0)
        return 0;
    std::uint32_t bits = 0;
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
    pollMs = Sooner(pollMs, kModemPollMs);
    return bits;
}

// One wait on the device and the wake-up.
TTermiosDevice::TReady TTermiosDevice::WaitReady(int timeoutMs) {
    epoll_event ready[2];
    const int n = epoll_wait(FPollFd, ready, 2, timeoutMs);
    TReady result;
    if (n < 0) {
        if (errno != EINTR) {
            MarkLost(errno); // a broken wait would otherwise spin
            result.Lost = true;
        }
        return result;
    }
    for (int i = 0; i < n; ++i) {
        if (ready[i].data.fd == FWakeFd) {
            DrainWake();
            result.Woken = FWoken.exchange(false) || result.Woken;
        } else if ((ready[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
            MarkLost(EIO);
            result.Lost = true;
        } else if ((ready[i].events & EPOLLIN) != 0) {
            result.Arrived = true; // reported once by the edge: never dropped for a wake-up
        }
    }
    return result;
}

// Found lost before: only the wake-up is left to wait for; a gone device is not polled again.
TWaitResult TTermiosDevice::WaitWhileLost(TDeadline deadline) {
    pollfd p{FWakeFd, POLLIN, 0};
    int r = 0;
    while ((r = poll(&p, 1, PollMsLeft(deadline))) < 0 && errno == EINTR) {
    }
    if (r <= 0)
        return TWaitResult::TimedOut;
    DrainWake();
    FWoken.store(false);
    return TWaitResult::Lost;
}

TWaitResult TTermiosDevice::WaitEvent(std::uint32_t& events, TDeadline deadline) {
    events = 0;
    if (!IsOpen())
        return TWaitResult::Events;
    // A mask change from before this wait is already in the mask read below.
    DrainWake();
    FWoken.store(false);
    const TWaitScope waiting(*this);
    for (;;) {
        const std::uint32_t mask = Mask();
        if (mask == 0)
            return TWaitResult::Events;
        if (Lost())
            return WaitWhileLost(deadline);
        int pollMs = -1;
        events = TxEmptyEvent(mask, pollMs) | ModemEvents(mask, pollMs);
        if (events != 0)
            return TWaitResult::Events;
        const int left = PollMsLeft(deadline);
        if (left == 0)
            return TWaitResult::TimedOut;
        const TReady ready = WaitReady(Sooner(pollMs, left));
        if (ready.Lost)
            return TWaitResult::Lost; // found by this wait: reported at once
        if (ready.Arrived)
            events = Mask() & EV_RXCHAR;
        if (events != 0 || ready.Woken)
            return TWaitResult::Events;
    }
}

int TTermiosDevice::Read(void* buffer, int count, TDeadline deadline, bool waitFirst) {
    if (!Usable())
        return -1;
    if (count <= 0 || Cancelled())
        return 0;
    // One held read per call at most: a description that ended it early (a hang-up being
    // told) is not asked again, so nothing can spin.
    bool held = false;
    // The time left, once per pass: taken before the first read only when that read is
    // skipped, so a wait that begins at once looks at the clock once.
    int left = waitFirst ? PollMsLeft(deadline) : 0;
    for (bool skipRead = waitFirst && left != 0;; skipRead = false) {
        if (!skipRead) {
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
                Fail(errno);
                return -1;
            }
            left = PollMsLeft(deadline);
        }
        const int wait = left;
        if (wait == 0)
            return 0;
        if (!held && wait >= kHeldReadFromMs && FReadFd >= 0) {
            held = true;
            const ssize_t n = ::read(FReadFd, buffer, static_cast<std::size_t>(count));
            if (n > 0)
                return static_cast<int>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                Fail(errno);
                return -1;
            }
            if (Cancelled())
                return 0;
            continue; // the timer ended, or a hang-up: the non-blocking read tells which
        }
        pollfd pfds[2] = {{FFd, POLLIN, 0}, {CancelHandle(), POLLIN, 0}};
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

int TTermiosDevice::Write(const void* buffer, int count, TDeadline deadline) {
    if (!Usable())
        return -1;
    if (count <= 0)
        return 0;
    const auto* p = static_cast<const unsigned char*>(buffer);
    int sent = 0;
    bool failed = false;
    while (sent < count) {
        const ssize_t n = ::write(FFd, p + sent, static_cast<std::size_t>(count - sent));
        if (n > 0) {
            sent += static_cast<int>(n);
            FUnsentBound.fetch_add(static_cast<std::uint32_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            Fail(errno);
            failed = true;
            break;
        }
        // No room in the driver: wait for it, never for the bytes to leave the line.
        const int wait = PollMsLeft(deadline);
        if (wait == 0 || Cancelled())
            break;
        pollfd pfds[2] = {{FFd, POLLOUT, 0}, {CancelHandle(), POLLIN, 0}};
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
    if (sent > 0 && (Mask() & EV_TXEMPTY) != 0) {
        FTxPending.store(true);
        // A wait begun before this write must now watch the queue empty: not a Wake(), which
        // would end that wait.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(FWakeFd, &one, sizeof one);
    }
    if (sent > 0)
        return sent;
    return failed ? -1 : 0;
}

bool TTermiosDevice::WaitRoom(std::uint32_t count, std::uint32_t queueSize, TDeadline deadline,
                              std::uint32_t* room) {
    if (!Usable() || count > queueSize)
        return false;
    // No more can be queued than was written since the driver last said how much was: while
    // that leaves half the queue or more, the room is known without asking (one system call
    // less for almost every block of a transfer).
    if (const std::uint32_t bound = FUnsentBound.load();
        bound <= queueSize / 2 && queueSize - bound >= count) {
        if (room != nullptr)
            *room = queueSize - bound;
        return true;
    }
    for (;;) {
        int outq = 0;
        if (ioctl(FFd, TIOCOUTQ, &outq) != 0) {
            if (VanishedErrno(errno)) {
                MarkLost(errno);
                return false;
            }
            outq = 0;
        }
        const std::uint32_t queued = static_cast<std::uint32_t>(std::max(outq, 0));
        FUnsentBound.store(queued);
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
        const long long drainMs = static_cast<long long>(surplus) * 10 * 1000 / baud + 1;
        const int left = PollMsLeft(deadline);
        if (left == 0)
            return false;
        const int wait = Sooner(static_cast<int>(std::min<long long>(drainMs, 1 << 30)), left);
        if (Cancelled())
            return false; // what fits was given; no waiting for more
        pollfd pfds[2] = {{FFd, 0, 0}, {CancelHandle(), POLLIN, 0}};
        if (poll(pfds, 2, wait) > 0 && (pfds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            MarkLost(EIO);
            return false;
        }
        if (Cancelled())
            return false;
    }
}

bool TTermiosDevice::ClearError(TCommStatus& status) {
    status = TCommStatus{};
    if (!IsOpen())
        return false;
    if (Lost() || Released()) {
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

void TTermiosDevice::ForgetErrors() {
    if (IsOpen() && !Lost() && !Released())
        TakeErrorCounts();
}

// The error flags since the last look, from the driver's counters (real UARTs and USB
// adapters). A driver without them says so once and is not asked again.
std::uint32_t TTermiosDevice::TakeErrorCounts() {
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

} // namespace line
