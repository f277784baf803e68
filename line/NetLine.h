// A serial line reached over the network through gensio: an RFC 2217 server (ser2net), whose
// far port takes every setting, or a raw TCP stream, which keeps settings here only.
//
// gensio runs asynchronously on the process's loop thread (TGensioLoop): received bytes,
// option answers and the end of a connection arrive there as callbacks and are handed over
// under one lock. Every request that waits for the far end waits with a deadline; an option
// the far end does not confirm in time counts as refused, so no call here can hang. Option
// answers are taken in only while gensio reads, so reading stays enabled the whole time.
#pragma once

#include "line/LineDevice.h"
#include "line/LineState.h"
#include "line/NetAddress.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

struct gensio;
struct sergensio;

namespace line {

class TGensioLoop;

enum class TNetWait {
    Data,    // bytes arrived since the previous wait
    Woken,   // Wake was called
    Lost,    // the connection is gone
    TimedOut // nothing within the time given
};

class TNetLine {
public:
    // How long an option request waits for the far end's answer; 1 s is a hundred times a
    // loopback or LAN round trip and still short enough for a person at the settings dialog.
    static constexpr std::chrono::milliseconds kAnswerWait{1000};
    static constexpr std::chrono::milliseconds kConnectWait{5000};
    // gensio's own limit for an unanswered request (5 ticks of a 1 s timer), with room.
    static constexpr std::chrono::milliseconds kStaleWait{6000};
    // How long the line must be quiet after a reconnect before its input counts as new.
    // ser2net on loopback sends its held bytes 1-2 ms after the reconnect; the rest is room
    // for a network and a slow board.
    static constexpr std::chrono::milliseconds kSettle{100};
    static constexpr std::chrono::milliseconds kSettleLimit{1000};

    explicit TNetLine(std::chrono::milliseconds answerWait = kAnswerWait);
    TNetLine(const TNetLine&) = delete;
    TNetLine& operator=(const TNetLine&) = delete;
    ~TNetLine();

    // Connects to a name of the network forms. Nothing is sent to the far port until the first
    // SetState, which then sends the whole record. False with LastError() (an errno value)
    // and LastErrorText() (the reason in words) on failure.
    bool Open(const std::string& name);
    void Close();
    bool IsOpen() const;
    // True once the connection has ended or failed; stays until Reconnect or Close.
    bool Lost() const;
    int LastError() const;
    std::string LastErrorText() const;
    const TNetAddress& Address() const noexcept { return FAddress; }

    // After a loss: connects to the same address again and sends the framing and flow control
    // held (the control lines are the caller's, as after Open), then drops what the far end
    // held for the line while it was gone (see DropStaleInput). False while the far end is
    // not back.
    bool Reconnect();

    // The record last taken.
    bool GetState(TLineState& state) const;
    // RFC 2217: sends what differs from the record last taken (everything the first time on
    // a connection) and takes the record only when the far end confirms every part; a part
    // refused or left unanswered puts back the parts already changed and keeps the previous
    // record. DTR and RTS go out only when their control fields change. Raw TCP: the record
    // is kept, nothing is sent.
    bool SetState(const TLineState& state);
    // DTR, RTS and break, confirmed by the far end as SetState's parts are. Once one went
    // unanswered on a connection (ser2net on a port without modem lines), the rest are
    // refused at once.
    bool Escape(TEscapeFunction function);

    // Every wait below ends at its deadline at the latest (one already passed: no wait at
    // all); kNoDeadline waits as long as it takes.
    //
    // Up to count bytes of what has arrived, waiting for the first; the count, 0 when nothing
    // came, -1 once the connection is lost and drained.
    int ReadSome(void* buffer, int count, TDeadline deadline);
    // Hands count bytes to the connection, waiting for room; the count taken, or -1 when the
    // connection is lost before any.
    int Write(const void* buffer, int count, TDeadline deadline);
    // Blocks until bytes arrive (counting only those after the previous wait), Wake is
    // called, or the connection is lost.
    TNetWait WaitEvent(TDeadline deadline);
    void Wake();
    // Forgets a wake-up no wait has seen yet.
    void ForgetWake();
    // Blocks until Wake; true when woken.
    bool WaitWake(TDeadline deadline);
    // Lets go of the connection at once, keeping the address and the record for Reconnect.
    void Hangup();
    // Ends every wait for the far end in progress and to come, until ResumeWaits: a read
    // takes what is there, a write hands over what fits, a connect or an option request
    // gives up (a request is still sent, its answer not waited for). Any thread.
    void CancelWaits();
    void ResumeWaits();
    // Bytes received and not yet read.
    std::size_t Pending() const;
    // Drops what was received and not read.
    void DropInput();

private:
    enum TField { Baud, DataSize, Parity, StopBits, Flow, Dtr, Rts, Break, kFields };
    struct TAnswer {
        bool Done = false;
        int Err = 0;
        unsigned Value = 0;
    };
    struct TWanted {
        unsigned Values[kFields] = {};
        bool Send[kFields] = {};
    };

    static int OnEvent(gensio* io, void* user, int event, int err, unsigned char* buf,
                       unsigned long* len, const char* const* auxdata);
    static void OnOpened(gensio* io, int err, void* user);
    static void OnClosed(gensio* io, void* user);
    template <int Field> static void OnAnswer(sergensio* sio, int err, unsigned value, void* user);

    bool Connect();
    void Disconnect();
    static std::vector<int> SocketsTo(int port);
    // What arrives until the line has been quiet for kSettle (at most kSettleLimit) is
    // dropped: a server sends what its port received while the line was gone a little after
    // the connection (ser2net a few ms after it answered the settings), and those bytes are
    // the rest of commands nobody answers now, which would spoil the first new one.
    void DropStaleInput();
    void SetError(int gensioError, const std::string& doing);
    // Sends one option request and waits for its answer; true when confirmed with value.
    bool Ask(TField field, unsigned value);
    // The RFC 2217 values of a record; false when the record asks for what a serial port
    // behind the server cannot be told.
    static bool Encode(const TLineState& state, unsigned (&values)[kFields]);
    bool SendParts(const TWanted& wanted, TWanted* done);

    const std::chrono::milliseconds FAnswerWait;
    TNetAddress FAddress;
    std::shared_ptr<TGensioLoop> FLoop;

    // Lock order: FStateLock, then FIoLock, then FLock; a thread holding one never waits for
    // one before it. FLock is innermost: gensio's callbacks take it (and only it), so it is
    // let go before FIoLock is taken and before any call into gensio; only the callbacks
    // themselves call gensio under it, to hold back reading or writing.
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    gensio* FIo = nullptr;
    int FSocket = -1; // FIo's socket (gensio's own), shut when a close cannot end otherwise
    bool FOpenDone = false, FCloseDone = false;
    int FOpenError = 0;
    bool FLost = false;
    bool FWoken = false;
    bool FWriteReady = false;
    bool FReadStopped = false; // the input is full: gensio holds back until it is read
    bool FCancelled = false;   // CancelWaits: no wait for the far end until ResumeWaits
    std::vector<std::uint8_t> FIn;
    std::size_t FInPos = 0;
    std::uint64_t FArrivals = 0, FSeenArrivals = 0;
    TAnswer FAnswers[kFields];
    int FOutstanding = 0;        // requests gensio holds that have not called back yet
    bool FControlSilent = false; // a DTR, RTS or break request went unanswered here
    int FLastError = 0;
    std::string FLastErrorText;

    mutable std::mutex FStateLock; // one settings exchange, connect or close at a time
    // Held shared while a transfer uses FIo, alone while FIo is replaced: a write waiting
    // for room never holds up a settings exchange.
    std::shared_mutex FIoLock;
    TLineState FState;
    bool FFarKnown = false; // the far port holds FState (set by a confirmed full send)
};

} // namespace line
