/*
 * Runs a serial line over a TCP connection through gensio, turning its callbacks into calls that
 * wait. The callbacks run on the loop thread, note what happened under FLock and signal FChanged,
 * on which the connecting, reading, writing and settings calls sleep. FStateLock makes opening,
 * closing and settings take turns, and FIoLock keeps the gensio from being freed while a reader or
 * writer uses it. Locks are taken in the order FStateLock, FIoLock, FLock; another order can
 * deadlock. For an rfc2217 line each setting is a request that waits for the server's answer,
 * while a raw socket only records it.
 */
#include "line/NetLine.h"

#include "line/GensioLoop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <gensio/gensio.h>
#include <gensio/sergensio.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace line {

namespace {

using Clock = std::chrono::steady_clock;

// Received bytes held for the reader; beyond this gensio is told to hold back (TCP then
// pushes back on the far end) until the reader catches up.
constexpr std::size_t kInputLimit = 1 << 20;
// The limit for a whole close, counted from its start, with the drain time below included.
constexpr std::chrono::milliseconds kCloseWait{5000};
// How long a close may take to write what gensio still holds before the connection is shut.
constexpr std::chrono::milliseconds kCloseDrain{200};

// Names that cannot be resolved become EHOSTUNREACH, so TNetDevice reports them as Unreachable.
// Codes without a case become EIO, which it reports as Other.
int ErrnoFor(int gensioError) {
    switch (gensioError) {
    case GE_CONNREFUSE:
        return ECONNREFUSED;
    case GE_TIMEDOUT:
        return ETIMEDOUT;
    case GE_HOSTDOWN:
        return EHOSTUNREACH;
    case GE_REMCLOSE:
        return ECONNRESET;
    case GE_NOMEM:
        return ENOMEM;
    case GE_UNKNOWN_NAME_ERROR:
    case GE_NAME_ERROR:
    case GE_NAME_SERVER_FAILURE:
    case GE_NAME_INVALID:
    case GE_NAME_NET_NOT_UP:
    case GE_NOTFOUND:
        return EHOSTUNREACH;
    case GE_INVAL:
        return EINVAL;
    default:
        return EIO;
    }
}

Clock::time_point DeadlineAfter(std::chrono::milliseconds wait) {
    return Clock::now() + wait;
}

// Waits on changed until pred holds or deadline passes (kNoDeadline: until pred holds);
// pred's last value.
template <typename P>
bool WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
               TDeadline deadline, P pred) {
    if (deadline == kNoDeadline) {
        changed.wait(lock, pred);
        return true;
    }
    // The condition is tested once more at the deadline, so one that has just come true still
    // counts as met.
    return changed.wait_until(lock, deadline, pred);
}

} // namespace

TNetLine::TNetLine(std::chrono::milliseconds answerWait) : FAnswerWait(answerWait) {}

TNetLine::~TNetLine() {
    Close();
}

bool TNetLine::Open(const std::string& name) {
    std::lock_guard<std::mutex> stateLock(FStateLock);
    if (FIo != nullptr) {
        SetError(GE_INUSE, "open " + name);
        return false;
    }
    std::string why;
    const auto address = ParseNetAddress(name, &why);
    if (!address) {
        // Written directly rather than through SetError, which would put gensio's words in place
        // of the parser's.
        std::lock_guard<std::mutex> lock(FLock);
        FLastError = EINVAL;
        FLastErrorText = name + ": " + why;
        return false;
    }
    FAddress = *address;
    FState = TLineState{};
    // With the far port's settings unknown, the first SetState sends its whole framing, even where
    // it equals the default record.
    FFarKnown = false;
    return Connect();
}

void TNetLine::Close() {
    std::lock_guard<std::mutex> stateLock(FStateLock);
    // The connection ends before the loop is let go, because OnClosed has to run on the loop's
    // thread for Disconnect to finish.
    Disconnect();
    FLoop.reset();
}

bool TNetLine::IsOpen() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FIo != nullptr;
}

bool TNetLine::Lost() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLost;
}

int TNetLine::LastError() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLastError;
}

std::string TNetLine::LastErrorText() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FLastErrorText;
}

// Needs no name: FAddress and FState outlive a Hangup. A setting the server refuses does not fail
// the reconnect; it only clears FFarKnown, so the next SetState sends the whole framing again.
bool TNetLine::Reconnect() {
    std::lock_guard<std::mutex> stateLock(FStateLock);
    Disconnect();
    if (!Connect())
        return false;
    if (FAddress.Kind == TNetKind::Rfc2217) {
        // The server's port may have been opened afresh with its own defaults.
        unsigned values[kFields];
        if (Encode(FState, values)) {
            TWanted wanted;
            for (int f = Baud; f <= Flow; ++f) {
                wanted.Values[f] = values[f];
                wanted.Send[f] = true;
            }
            FFarKnown = SendParts(wanted, nullptr);
        }
    }
    DropStaleInput();
    return true;
}

// Empties the queue until the line has been quiet for kSettle. Each new arrival starts another
// round, and kSettleLimit bounds them all together, so a far end that never stops sending cannot
// hold the caller here.
void TNetLine::DropStaleInput() {
    std::unique_lock<std::mutex> lock(FLock);
    const auto limit = DeadlineAfter(kSettleLimit);
    for (bool arrived = true; arrived;) {
        FIn.clear();
        FInPos = 0;
        const std::uint64_t seen = FArrivals;
        arrived = FChanged.wait_until(lock, std::min(DeadlineAfter(kSettle), limit),
                                      [&] { return FArrivals != seen || FLost || FCancelled; }) &&
                  !FLost && !FCancelled;
    }
    FIn.clear();
    FInPos = 0;
    FSeenArrivals = FArrivals; // nothing that was dropped is reported as arrived
    // If a full queue had stopped reading, it must be switched on again here: the queue is now
    // empty, and no later read would find bytes to take and do it.
    const bool resume = FReadStopped && FIo != nullptr && !FLost;
    FReadStopped = false;
    // FLock is released first, since FIoLock comes before it in the lock order.
    lock.unlock();
    if (resume) {
        std::shared_lock<std::shared_mutex> ioLock(FIoLock);
        gensio_set_read_callback_enable(FIo, true);
    }
}

// Takes FLock itself, so a caller must not hold it: the mutex is not recursive.
void TNetLine::SetError(int gensioError, const std::string& doing) {
    std::lock_guard<std::mutex> lock(FLock);
    FLastError = ErrnoFor(gensioError);
    FLastErrorText = doing + ": " + gensio_err_to_str(gensioError);
}

// The caller holds FStateLock and has no gensio in FIo. FIo stays null while the open is pending,
// so IsOpen answers false until the far end has accepted.
bool TNetLine::Connect() {
    std::string why;
    // A loop kept from before a Hangup is used again; only Close gives it up.
    if (!FLoop)
        FLoop = TGensioLoop::Acquire(why);
    if (!FLoop) {
        std::lock_guard<std::mutex> lock(FLock);
        FLastError = EIO;
        FLastErrorText = why;
        return false;
    }
    const std::string where = FAddress.Host + ":" + FAddress.Port;
    gensio* io = nullptr;
    // This only builds the gensio and makes no connection yet. It keeps this as its user pointer,
    // so the object must outlive the gensio.
    int rv = str_to_gensio(GensioString(FAddress).c_str(), FLoop->Os(), OnEvent, this, &io);
    if (rv != 0) {
        SetError(rv, "connect to " + where);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The flags are reset before gensio_open, because OnOpened may run on the loop thread
        // before the wait below begins, and a later reset would wipe out its report.
        FOpenDone = false;
        FOpenError = 0;
        FLost = false;
        FWoken = false;
        FWriteReady = false;
        FReadStopped = false;
        FIn.clear();
        FInPos = 0;
        // The counter is never set back; catching up with it keeps bytes of an earlier connection
        // from being reported as new.
        FSeenArrivals = FArrivals;
        for (TAnswer& a : FAnswers)
            a = TAnswer{};
        FOutstanding = 0; // a freed gensio drops its requests without calling back
        FControlSilent = false;
    }
    // gensio does not name its socket: it is the one to the far port that is new after the
    // open (each line has its own far end, so another line's is there before).
    const int farPort = std::atoi(FAddress.Port.c_str());
    const std::vector<int> before = SocketsTo(farPort);
    rv = gensio_open(io, OnOpened, this);
    if (rv != 0) {
        gensio_free(io);
        SetError(rv, "connect to " + where);
        return false;
    }
    std::unique_lock<std::mutex> lock(FLock);
    // FOpenDone is looked at again because a cancel ends the wait too. A cancelled connect is then
    // reported as timed out, like one that used up kConnectWait.
    const bool done = FChanged.wait_until(lock, DeadlineAfter(kConnectWait), [this] {
        return FOpenDone || FCancelled;
    }) && FOpenDone;
    if (!done) {
        FIo = io; // so Disconnect ends the attempt: gensio reports the open, then the close
        lock.unlock();
        Disconnect();
        SetError(GE_TIMEDOUT, "connect to " + where);
        return false;
    }
    if (FOpenError != 0) {
        const int error = FOpenError;
        lock.unlock();
        gensio_free(io); // a failed open leaves the gensio closed
        SetError(error, "connect to " + where);
        return false;
    }
    lock.unlock();
    // With no new descriptor found this stays -1, and Disconnect then skips the shutdown.
    int socket = -1;
    for (const int fd : SocketsTo(farPort))
        if (std::find(before.begin(), before.end(), fd) == before.end())
            socket = fd;
    {
        std::unique_lock<std::shared_mutex> ioLock(FIoLock);
        lock.lock();
        FIo = io;
        FSocket = socket;
        lock.unlock();
    }
    // Reading starts last, once FIo is in place, so that input meets a line which other threads
    // already see as open.
    gensio_set_read_callback_enable(io, true);
    return true;
}

// The caller holds FStateLock. Returns at once when there is no gensio, so it may be called on a
// closed line, as Reconnect does after a Hangup.
void TNetLine::Disconnect() {
    gensio* io = nullptr;
    {
        std::lock_guard<std::mutex> lock(FLock);
        io = FIo;
        // Cleared before gensio_close, or a quick OnClosed would be forgotten and the wait would
        // run to its limit.
        FCloseDone = false;
    }
    if (io == nullptr)
        return;
    bool closed = true;
    if (gensio_close(io, OnClosed, this) == 0) {
        std::unique_lock<std::mutex> lock(FLock);
        // One limit serves both waits: the first gets min(200, 5000) = 200 ms, and after the
        // shutdown up to about 4800 ms are left.
        const auto limit = DeadlineAfter(kCloseWait);
        closed = FChanged.wait_until(lock, std::min(DeadlineAfter(kCloseDrain), limit),
                                     [this] { return FCloseDone; });
        if (!closed) {
            // gensio's close waits for the bytes its layers still hold to be written, which a
            // far end that takes nothing never lets happen: the connection is shut, those
            // bytes fail, and the close ends (as a local port's close drops unsent output).
            if (FSocket >= 0)
                ::shutdown(FSocket, SHUT_RDWR);
            closed = FChanged.wait_until(lock, limit, [this] { return FCloseDone; });
        }
    }
    // A close gensio never finished may still call back: it is left allocated rather than
    // freed under a callback (it cannot happen on a working loop, which ends every close).
    std::unique_lock<std::shared_mutex> ioLock(FIoLock);
    // Holding FIoLock exclusively means that Write and the resume step of ReadSome are out of the
    // gensio. Ask is kept out by FStateLock.
    if (closed)
        gensio_free(io);
    std::lock_guard<std::mutex> lock(FLock);
    FIo = nullptr;
    FSocket = -1;
    FLost = false;
    // Wakes a reader, which finds FIo null and returns -1. WaitEvent does not look at FIo, so
    // TNetDevice::Close calls Wake after this.
    FChanged.notify_all();
}

// The descriptors of this process's TCP sockets connected to port.
std::vector<int> TNetLine::SocketsTo(int port) {
    std::vector<int> found;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return found;
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        // This also does the filtering: it fails for files, pipes and sockets without a peer, the
        // descriptor of this directory among them.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
            continue;
        int peerPort = -1;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
        if (peerPort == port)
            found.push_back(fd);
    }
    ::closedir(fds);
    return found;
}

// Answers from the record of the last accepted SetState without asking the server. It can block
// while a SetState on another thread waits for its answers.
bool TNetLine::GetState(TLineState& state) const {
    std::lock_guard<std::mutex> lock(FStateLock);
    state = FState;
    return true;
}

bool TNetLine::Encode(const TLineState& state, unsigned (&values)[kFields]) {
    // A 0 left in place means there is nothing to request: Break keeps it, and so does Rts under
    // the handshake. SetState sends no control line whose value is 0.
    std::fill(std::begin(values), std::end(values), 0u);
    if (CheckLineState(state, kNetworkLine) != TLineFault::None)
        return false;
    values[Baud] = state.BaudRate;
    values[DataSize] = state.ByteSize;
    switch (state.Parity) {
    case ODDPARITY:
        values[Parity] = SERGENSIO_PARITY_ODD;
        break;
    case EVENPARITY:
        values[Parity] = SERGENSIO_PARITY_EVEN;
        break;
    case MARKPARITY:
        values[Parity] = SERGENSIO_PARITY_MARK;
        break;
    case SPACEPARITY:
        values[Parity] = SERGENSIO_PARITY_SPACE;
        break;
    default:
        values[Parity] = SERGENSIO_PARITY_NONE;
        break;
    }
    // RFC 2217 codes: 1 one, 2 two, 3 one and a half.
    values[StopBits] = state.StopBits == TWOSTOPBITS ? 2 : state.StopBits == ONE5STOPBITS ? 3 : 1;
    // The order of the tests never decides, because kNetworkLine refuses a record that asks for
    // both kinds of flow control.
    values[Flow] = HardwareFlow(state)   ? SERGENSIO_FLOWCONTROL_RTS_CTS
                   : SoftwareFlow(state) ? SERGENSIO_FLOWCONTROL_XON_XOFF
                                         : SERGENSIO_FLOWCONTROL_NONE;
    values[Dtr] = state.Dtr == TDtrControl::On ? SERGENSIO_DTR_ON : SERGENSIO_DTR_OFF;
    // Under RTS/CTS flow control the far port drives RTS itself.
    if (state.Rts == TRtsControl::On)
        values[Rts] = SERGENSIO_RTS_ON;
    else if (state.Rts == TRtsControl::Off)
        values[Rts] = SERGENSIO_RTS_OFF;
    return true;
}

// Stops at the first field that is refused or unanswered. By then done lists just the fields the
// server confirmed, which SetState needs to undo them.
bool TNetLine::SendParts(const TWanted& wanted, TWanted* done) {
    for (int f = 0; f < kFields; ++f) {
        if (!wanted.Send[f])
            continue;
        if (!Ask(static_cast<TField>(f), wanted.Values[f]))
            return false;
        if (done != nullptr) {
            done->Send[f] = true;
            done->Values[f] = wanted.Values[f];
        }
    }
    return true;
}

bool TNetLine::SetState(const TLineState& state) {
    std::lock_guard<std::mutex> stateLock(FStateLock);
    if (FIo == nullptr)
        return false;
    unsigned next[kFields], previous[kFields];
    if (!Encode(state, next))
        return false;
    // There is no far port to ask, so a record that passed the check in Encode is simply kept.
    if (FAddress.Kind == TNetKind::Socket) {
        FState = state;
        return true;
    }
    const bool previousValid = Encode(FState, previous);
    TWanted wanted;
    for (int f = Baud; f <= Flow; ++f) {
        wanted.Values[f] = next[f];
        // Once the far port's settings are known, only differences go out: from 9600 to 115200
        // with the rest equal is a single request.
        wanted.Send[f] = !FFarKnown || !previousValid || next[f] != previous[f];
    }
    // The control lines are not part of a first full send: a server whose port has no modem
    // lines never answers them, and the framing must still reach it.
    for (int f : {Dtr, Rts}) {
        wanted.Values[f] = next[f];
        // Compared with the default record at first: DTR On there sends nothing, while DTR Off is
        // a change and is sent. RTS under the handshake is 0 and is skipped.
        wanted.Send[f] = next[f] != 0 && previousValid && next[f] != previous[f];
    }
    TWanted done;
    if (SendParts(wanted, &done)) {
        FState = state;
        FFarKnown = true;
        return true;
    }
    // Refused: what already changed goes back, so the far port keeps the previous record.
    if (FFarKnown && previousValid) {
        TWanted back;
        for (int f = 0; f < kFields; ++f) {
            // Only confirmed fields go back, and a previous value of 0, as RTS has under the
            // handshake, has no request that could restore it.
            back.Send[f] = done.Send[f] && previous[f] != 0;
            back.Values[f] = previous[f];
        }
        // If undoing fails as well, the far port's settings count as unknown and the next SetState
        // sends the whole framing.
        FFarKnown = SendParts(back, nullptr);
    }
    return false;
}

bool TNetLine::Escape(TEscapeFunction function) {
    std::lock_guard<std::mutex> stateLock(FStateLock);
    if (FIo == nullptr)
        return false;
    // A raw byte stream has no control lines or break, so the call succeeds without doing
    // anything.
    if (FAddress.Kind == TNetKind::Socket)
        return true;
    switch (function) {
    case TEscapeFunction::SETDTR:
        return Ask(Dtr, SERGENSIO_DTR_ON);
    case TEscapeFunction::CLRDTR:
        return Ask(Dtr, SERGENSIO_DTR_OFF);
    case TEscapeFunction::SETRTS:
        return Ask(Rts, SERGENSIO_RTS_ON);
    case TEscapeFunction::CLRRTS:
        return Ask(Rts, SERGENSIO_RTS_OFF);
    case TEscapeFunction::SETBREAK:
        return Ask(Break, SERGENSIO_BREAK_ON);
    case TEscapeFunction::CLRBREAK:
        return Ask(Break, SERGENSIO_BREAK_OFF);
    }
    return false;
}

// Sends one request and waits for its answer. The caller holds FStateLock, which keeps FIo in
// place and lets one Ask run at a time. True means that the server confirmed this very value.
bool TNetLine::Ask(TField field, unsigned value) {
    const bool control = field == Dtr || field == Rts || field == Break;
    {
        std::unique_lock<std::mutex> lock(FLock);
        // A server that left one control-line request unanswered leaves them all.
        if (control && FControlSilent)
            return false;
        // gensio hands an answer to the oldest request it still holds unless that one's
        // range holds the answer's value, so a request it has not yet timed out itself (it
        // does after about 5 s) would take the next request's answer: one at a time.
        FChanged.wait_until(lock, DeadlineAfter(kStaleWait),
                            [this] { return FOutstanding == 0 || FLost || FCancelled; });
        // When kStaleWait runs out with an old request still open, the new one is sent all the
        // same; a loss, or a cancel with that request open, gives up.
        if (FLost || FIo == nullptr || (FCancelled && FOutstanding != 0))
            return false;
        // The slot is emptied before sending, so an answer to an earlier request for this field is
        // not taken for the new one.
        FAnswers[field] = TAnswer{};
        ++FOutstanding;
    }
    sergensio* sio = gensio_to_sergensio(FIo);
    if (sio == nullptr)
        return false;
    int rv = GE_INVAL;
    switch (field) {
    case Baud:
        // Each field has its own instance of OnAnswer, so the callback knows which slot to fill
        // without being told.
        rv = sergensio_baud(sio, value, OnAnswer<Baud>, this);
        break;
    case DataSize:
        rv = sergensio_datasize(sio, value, OnAnswer<DataSize>, this);
        break;
    case Parity:
        rv = sergensio_parity(sio, value, OnAnswer<Parity>, this);
        break;
    case StopBits:
        rv = sergensio_stopbits(sio, value, OnAnswer<StopBits>, this);
        break;
    case Flow:
        rv = sergensio_flowcontrol(sio, value, OnAnswer<Flow>, this);
        break;
    case Dtr:
        rv = sergensio_dtr(sio, value, OnAnswer<Dtr>, this);
        break;
    case Rts:
        rv = sergensio_rts(sio, value, OnAnswer<Rts>, this);
        break;
    case Break:
        rv = sergensio_sbreak(sio, value, OnAnswer<Break>, this);
        break;
    case kFields:
        break;
    }
    std::unique_lock<std::mutex> lock(FLock);
    // A request gensio did not accept brings no callback, so the count is taken back here.
    if (rv != 0) {
        --FOutstanding;
        return false;
    }
    // After a time-out FOutstanding stays raised until OnAnswer runs late, and the next Ask waits
    // for that.
    FChanged.wait_until(lock, DeadlineAfter(FAnswerWait),
                        [&] { return FAnswers[field].Done || FLost || FCancelled; });
    const TAnswer& answer = FAnswers[field];
    // Saves later DTR, RTS and break requests the full wait. Connect clears it, so a new
    // connection gets another try.
    if (!answer.Done && control)
        FControlSilent = true;
    // A server may answer with the value it chose instead: 9600 in reply to 115200 counts as
    // refused.
    return answer.Done && answer.Err == 0 && answer.Value == value;
}

// Returns the number of bytes read, 0 after a time-out or a cancel, and -1 once the line is gone
// and the queue is empty.
int TNetLine::ReadSome(void* buffer, int count, TDeadline deadline) {
    if (count <= 0)
        return 0;
    bool resume = false;
    std::size_t n = 0;
    {
        std::unique_lock<std::mutex> lock(FLock);
        WaitUntil(FChanged, lock, deadline,
                  [this] { return FInPos < FIn.size() || FLost || FIo == nullptr || FCancelled; });
        // Queued bytes are counted before the loss is looked at, so what arrived ahead of a break
        // is still delivered.
        n = std::min(FIn.size() - FInPos, static_cast<std::size_t>(count));
        if (n == 0)
            return FLost || FIo == nullptr ? -1 : 0;
        std::memcpy(buffer, FIn.data() + FInPos, n);
        FInPos += n;
        if (FInPos == FIn.size()) {
            FIn.clear();
            FInPos = 0;
        }
        // Reading resumes at half the limit, not just below it, so the callback is not switched at
        // each small read: stopped at 1048576 bytes, it starts again under 524288.
        if (FReadStopped && FIn.size() - FInPos < kInputLimit / 2) {
            FReadStopped = false;
            resume = FIo != nullptr && !FLost;
        }
    }
    if (resume) {
        std::shared_lock<std::shared_mutex> ioLock(FIoLock);
        // FIo is tested again because a Disconnect may have freed the gensio between the two
        // locks.
        if (FIo != nullptr)
            gensio_set_read_callback_enable(FIo, true);
    }
    return static_cast<int>(n);
}

int TNetLine::Write(const void* buffer, int count, TDeadline deadline) {
    if (count <= 0)
        return 0;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::size_t sent = 0;
    // Held shared for the whole call, waits included, so Disconnect cannot free the gensio until
    // the writer has left.
    std::shared_lock<std::shared_mutex> ioLock(FIoLock);
    while (sent < static_cast<std::size_t>(count)) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FLost || FIo == nullptr)
                break;
            // Cleared before gensio_write, so that a ready signal coming between the write and the
            // wait is kept.
            FWriteReady = false;
        }
        // gensio may take only part of the bytes, or none; the loop offers the rest once it
        // reports room.
        gensiods n = 0;
        const int rv =
            gensio_write(FIo, &n, p + sent, static_cast<gensiods>(count) - sent, nullptr);
        if (rv != 0) {
            SetError(rv, "write");
            std::lock_guard<std::mutex> lock(FLock);
            // A failed write counts as a loss of the line, and the signal lets readers and event
            // waiters on other threads see it at once.
            FLost = true;
            FChanged.notify_all();
            break;
        }
        sent += n;
        if (sent == static_cast<std::size_t>(count))
            break;
        gensio_set_write_callback_enable(FIo, true);
        std::unique_lock<std::mutex> lock(FLock);
        // A cancel ends the loop only if no room was reported; with FWriteReady set, one more
        // write is tried first.
        if (!WaitUntil(FChanged, lock, deadline,
                       [this] { return FWriteReady || FLost || FCancelled; }) ||
            (FCancelled && !FWriteReady))
            break;
    }
    // Bytes that did go out are reported even if the line was lost after them; the next call then
    // returns -1.
    if (sent == 0 && Lost())
        return -1;
    return static_cast<int>(sent);
}

// When several things are true at once, arrivals come first, then a wake-up, then the loss.
// CancelWaits does not end this wait; Wake does.
TNetWait TNetLine::WaitEvent(TDeadline deadline) {
    std::unique_lock<std::mutex> lock(FLock);
    if (!WaitUntil(FChanged, lock, deadline,
                   [this] { return FArrivals != FSeenArrivals || FWoken || FLost; }))
        return TNetWait::TimedOut;
    if (FArrivals != FSeenArrivals) {
        // Arrivals since the last look merge into one report: going from 4 to 7 gives Data once,
        // so the reader should take all that is queued.
        FSeenArrivals = FArrivals;
        return TNetWait::Data;
    }
    if (FWoken) {
        FWoken = false;
        return TNetWait::Woken;
    }
    return TNetWait::Lost;
}

void TNetLine::Wake() {
    std::lock_guard<std::mutex> lock(FLock);
    // The flag stays set when nobody is waiting, and the next WaitEvent or WaitWake uses it up
    // unless ForgetWake comes first.
    FWoken = true;
    FChanged.notify_all();
}

void TNetLine::ForgetWake() {
    std::lock_guard<std::mutex> lock(FLock);
    FWoken = false;
}

// Ignores arrivals and the loss. TNetDevice waits here on a line already lost, where WaitEvent
// would return Lost at once and the caller would spin.
bool TNetLine::WaitWake(TDeadline deadline) {
    std::unique_lock<std::mutex> lock(FLock);
    if (!WaitUntil(FChanged, lock, deadline, [this] { return FWoken; }))
        return false;
    FWoken = false;
    return true;
}

// Unlike Close, this keeps the loop, the address and the record for a later Reconnect.
void TNetLine::Hangup() {
    std::lock_guard<std::mutex> stateLock(FStateLock);
    Disconnect();
}

void TNetLine::CancelWaits() {
    std::lock_guard<std::mutex> lock(FLock);
    // Stays set, so later waits that look at it end early too, a connect included, until
    // ResumeWaits clears it.
    FCancelled = true;
    FChanged.notify_all();
}

void TNetLine::ResumeWaits() {
    std::lock_guard<std::mutex> lock(FLock);
    FCancelled = false;
}

std::size_t TNetLine::Pending() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FIn.size() - FInPos;
}

void TNetLine::DropInput() {
    std::lock_guard<std::mutex> lock(FLock);
    FIn.clear();
    FInPos = 0;
}

// Callbacks, on the loop thread.

int TNetLine::OnEvent(gensio* io, void* user, int event, int err, unsigned char* buf,
                      unsigned long* len, const char* const*) {
    auto* self = static_cast<TNetLine*>(user);
    std::lock_guard<std::mutex> lock(self->FLock);
    switch (event) {
    case GENSIO_EVENT_READ: {
        // gensio reports the end of a connection as a read with an error. Bytes already queued
        // stay for ReadSome, and the callback is switched off so the error is not reported over
        // and over.
        if (err != 0) {
            self->FLost = true;
            self->FLastError = ErrnoFor(err);
            self->FLastErrorText = std::string("connection: ") + gensio_err_to_str(err);
            gensio_set_read_callback_enable(io, false);
            self->FChanged.notify_all();
            return 0;
        }
        const std::size_t held = self->FIn.size() - self->FInPos;
        // With 1048000 bytes held and 1000 offered, the limit of 1048576 leaves room for 576; the
        // other 424 stay with gensio.
        const std::size_t take = std::min(*len, kInputLimit - std::min(held, kInputLimit));
        if (take > 0) {
            if (self->FInPos > 0 && self->FInPos == self->FIn.size()) {
                self->FIn.clear();
                self->FInPos = 0;
            }
            self->FIn.insert(self->FIn.end(), buf, buf + take);
            // Counts deliveries, not bytes; WaitEvent only asks whether the number has changed.
            ++self->FArrivals;
        }
        if (take < *len) {
            // gensio offers the bytes it kept again once reading is enabled, which ReadSome does
            // after the queue has drained.
            gensio_set_read_callback_enable(io, false);
            self->FReadStopped = true;
        }
        *len = take;
        self->FChanged.notify_all();
        return 0;
    }
    case GENSIO_EVENT_WRITE_READY:
        // gensio would go on signalling as long as there is room, so each signal is asked for anew
        // by Write.
        gensio_set_write_callback_enable(io, false);
        self->FWriteReady = true;
        self->FChanged.notify_all();
        return 0;
    default:
        return GE_NOTSUP;
    }
}

void TNetLine::OnOpened(gensio*, int err, void* user) {
    auto* self = static_cast<TNetLine*>(user);
    std::lock_guard<std::mutex> lock(self->FLock);
    // Set for a failed open too: it says that the attempt is over, and FOpenError says how it
    // went.
    self->FOpenDone = true;
    self->FOpenError = err;
    self->FChanged.notify_all();
}

void TNetLine::OnClosed(gensio*, void* user) {
    auto* self = static_cast<TNetLine*>(user);
    std::lock_guard<std::mutex> lock(self->FLock);
    self->FCloseDone = true;
    self->FChanged.notify_all();
}

template <int Field> void TNetLine::OnAnswer(sergensio*, int err, unsigned value, void* user) {
    auto* self = static_cast<TNetLine*>(user);
    std::lock_guard<std::mutex> lock(self->FLock);
    self->FAnswers[Field] = TAnswer{true, err, value};
    // Also runs for answers that come after Ask gave up, which lets the next request go. The test
    // keeps the count from falling below the 0 that Connect sets.
    if (self->FOutstanding > 0)
        --self->FOutstanding;
    self->FChanged.notify_all();
}

} // namespace line
