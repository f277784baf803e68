// The serial port component: line settings as properties (most of them applied to the open
// port at once), blocking Read and Write of byte blocks, and a watcher thread that raises the
// component's events while the port is open.
#pragma once

#include "line/DevicePath.h"
#include "line/LineDevice.h"
#include "serial/BatchedLine.h"
#include "vcl/Classes.h"
#include "vcl/SysUtils.h"
#include "vcl/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Each enumeration is stored in one byte.
enum TCommParityBits : std::uint8_t { cpbNone, cpbOdd, cpbEven, cpbMark, cpbSpace };
enum TCommByteSize : std::uint8_t { cbs4, cbs5, cbs6, cbs7, cbs8 };
enum TCommStopBits : std::uint8_t { csb1, csb15, csb2 };
enum TCommFlowControl : std::uint8_t { cfcDtrDsr, cfcRtsCts, cfcXonXoff };
enum TCommEvents : std::uint8_t {
    evRxchar,
    evRxflag,
    evTxempty,
    evCts,
    svDsr,
    evRlsd,
    evBreak,
    evErr,
    evRing,
    evPerr,
    evCtss,
    evDsrs,
    evRlsds,
    evRingte
};

// A set of a small enumeration: member k is bit k.
template <typename E, typename Bits> class TSmallSet {
public:
    constexpr TSmallSet() = default;
    constexpr TSmallSet(std::initializer_list<E> members) {
        for (E m : members)
            FBits = static_cast<Bits>(FBits | Bit(m));
    }
    static constexpr TSmallSet FromBits(Bits bits) {
        TSmallSet s;
        s.FBits = bits;
        return s;
    }
    constexpr Bits ToBits() const noexcept { return FBits; }
    constexpr bool Contains(E m) const noexcept { return (FBits & Bit(m)) != 0; }
    constexpr bool Empty() const noexcept { return FBits == 0; }
    constexpr void Include(E m) noexcept { FBits = static_cast<Bits>(FBits | Bit(m)); }
    constexpr void Exclude(E m) noexcept { FBits = static_cast<Bits>(FBits & ~Bit(m)); }
    constexpr bool operator==(const TSmallSet&) const = default;

private:
    static constexpr Bits Bit(E m) noexcept { return static_cast<Bits>(1u << m); }
    Bits FBits = 0;
};

using TCommFlowControls = TSmallSet<TCommFlowControl, std::uint8_t>;
// Bit k is the port's event-mask bit of value 2^k, so the 16 bits go to the port unchanged.
using TCommEventMask = TSmallSet<TCommEvents, std::uint16_t>;

using TCommNotifyEvent = std::function<void(vcl::TObject* Sender, TCommEventMask EventMask)>;
using TCommNotifyRxTxEvent = std::function<void(vcl::TObject* Sender, std::uint16_t Size)>;
using TCommRestoredEvent = std::function<void(vcl::TObject* Sender)>;
// What can be said about a device that could not be opened or that was lost: whether a
// program took it (brltty claims some adapters as braille displays: the device comes and
// goes), and the advice in words (which program holds it, the fix). Empty when nothing is
// known.
struct TDeviceAdvice {
    enum class TTaker : std::uint8_t { None, Holder, Brltty };
    TTaker Taker = TTaker::None;
    std::string Text;
    bool Empty() const { return Taker == TTaker::None && Text.empty(); }
};
// Asked with the open's errno, or 0 for a device that was lost.
using TCommAdvice = std::function<TDeviceAdvice(const std::string& path, int error)>;

class ECommError : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

class ECommOpenError : public ECommError {
public:
    explicit ECommOpenError(std::int32_t code);
    // The formatted first line, then a line saying why (device path and reason).
    ECommOpenError(std::int32_t code, const std::string& reason);
    std::int32_t ErrorCode;
    // What the user's message is made of: the port, its device (empty: none assigned), the
    // kind of line, why it failed as the line told it, and what the monitor knows of the
    // device's holder.
    std::uint8_t Port = 0;
    std::string Path;
    line::TLineKind Line = line::TLineKind::Terminal;
    line::TLineError Failure;
    TDeviceAdvice Advice;
};

class ECommReadWriteError : public ECommError {
public:
    explicit ECommReadWriteError(std::int32_t code);
    std::int32_t ErrorCode;
    // For a lost device: its port, path and kind of line.
    std::uint8_t Port = 0;
    std::string Path;
    line::TLineKind Line = line::TLineKind::Terminal;
};

inline constexpr const char* SCommNotOpen = "通信が開始されていない。";
inline constexpr const char* SCommWriteTooLong = "送信データ長が長すぎる。";

// Puts a set of flow controls into the record: the handshakes they name, the lines held on
// otherwise, and the standard XON/XOFF characters.
void ApplyFlowControls(line::TLineState& state, TCommFlowControls controls);

class TComm;

class TCommWatch : public vcl::TThread {
public:
    // Sets the port's event mask to EV_RXCHAR alone; Start runs the body.
    TCommWatch(int handle, TComm* comm);

protected:
    void Execute() override;

private:
    int FHandle;
    TComm* FComm;
};

class TComm : public vcl::TComponent {
public:
    explicit TComm(vcl::TComponent* AOwner);
    // Closes an open port first. A class that overrides the dispatchers closes it in its own
    // destructor, since the watcher calls them until Close returns.
    ~TComm() override;

    // Does nothing on an open port. Raises ECommOpenError.
    void Open();
    // Stops the watcher and closes the port; nothing on a closed port. Not from a handler.
    // A Read or Write in progress (a handler's command) returns at once as after its
    // time-out, so the command is abandoned; what it wrote goes out where the driver has
    // room without waiting.
    void Close();
    // The first half of Close, for an owner that waits for the watcher its own way: tells it
    // to end (abandoning a command in progress as Close does) and returns at once. Close
    // then only joins and closes.
    void StopWatcher();
    // Raises ECommError (closed port, count above OutQueueSize) and ECommReadWriteError.
    // Does not wait for the bytes to leave the line; a write cut short by the 1000 ms
    // time-out returns normally. Inside a handler the bytes may be held back and sent with
    // later ones (the line sees the same bytes; BatchedLine.h says when they leave); a
    // failure to send them then raises from the call that sends them.
    void Write(const void* buffer, int count);
    // Up to count bytes, ending once 1000 ms pass with no byte coming (from the call and from
    // each arrival; BatchedLine.h tells the rest); returns how many were delivered (0 after a
    // time-out; bytes of buffer for which nothing arrived keep what they held). Raises
    // ECommError (closed port) and ECommReadWriteError.
    int Read(void* buffer, int count);
    // Sends what a handler's Writes hold back now: before a pause, which the far end may
    // time. Raises ECommReadWriteError as Write does.
    void Flush();

    int Handle() const noexcept { return FHandle; }
    bool Active() const noexcept { return FActive.load(); }
    TCommWatch* Watcher() const noexcept { return FWatcher; }

    // Where COM n lives; without a mapping (or where it gives none) the default device. The
    // watcher asks it again, on its own thread, when it reopens a device that came back.
    void SetDeviceMap(line::TDevicePathMap map);
    // The device path COM Port() names now; empty for a port that has no device.
    std::string DevicePath() const;
    // The device path COM port names, whatever Port() holds.
    std::string DevicePathOf(int port) const;
    // True while the open port's device is gone (an unplugged adapter): Read and Write raise
    // ECommReadWriteError, and the watcher opens the device again by itself once it is back.
    bool DeviceLost() const noexcept { return FDevice->Lost(); }
    // Asked when an open fails (it goes with the error) and, on the watcher, when the device
    // is lost (its text a report of its own after the loss). Any time.
    void SetAdvice(TCommAdvice advice);
    // Raised on the watcher once per loss of the device, before the loss is reported.
    void SetOnCommLost(TCommRestoredEvent handler) { FOnCommLost = std::move(handler); }
    // The line's latency mode and timer in force, for the monitor (window thread).
    std::optional<line::TLineLatency> LineLatency() const { return FDevice->Latency(); }
    // Makes the line device for a path at each Open (the default: line::MakeLineDevice).
    // Only while the port is closed.
    void SetDeviceFactory(line::TLineDeviceFactory factory);

    // Properties. Stored ones take effect at the next Open; applied ones also change the
    // open port at once.
    std::uint8_t Port() const noexcept { return FPort; } // stored
    void SetPort(std::uint8_t value);
    std::int32_t BaudRate() const noexcept { return FBaudRate; } // applied; -1: user-defined
    void SetBaudRate(std::int32_t value);
    std::uint16_t BaudRateUserDefined() const noexcept { return FBaudRateUserDefined; } // stored
    void SetBaudRateUserDefined(std::uint16_t value);
    TCommParityBits ParityBits() const noexcept { return FParityBits; } // applied
    void SetParityBits(TCommParityBits value);
    TCommByteSize byteSize() const noexcept { return FByteSize; } // applied
    void SetByteSize(TCommByteSize value);
    TCommStopBits StopBits() const noexcept { return FStopBits; } // applied
    void SetStopBits(TCommStopBits value);
    TCommFlowControls FlowControls() const noexcept { return FFlowControls; } // applied
    void SetFlowControls(TCommFlowControls value);
    std::uint16_t InQueueSize() const noexcept { return FInQueueSize; } // stored
    void SetInQueueSize(std::uint16_t value);
    std::uint16_t OutQueueSize() const noexcept { return FOutQueueSize; } // stored
    // The longest Write the component takes now; safe from any thread (the watcher writes
    // while the owner may set the queue's size).
    std::uint32_t WriteLimit() const noexcept { return FBatch.QueueSize(); }
    void SetOutQueueSize(std::uint16_t value);
    std::int32_t ReceiveNotifySize() const noexcept { return FReceiveNotifySize; } // applied
    void SetReceiveNotifySize(std::int32_t value);
    std::int32_t SendNotifySize() const noexcept { return FSendNotifySize; } // applied
    void SetSendNotifySize(std::int32_t value);
    TCommEventMask EventMask() const noexcept { // applied
        return TCommEventMask::FromBits(FEventMask.load());
    }
    void SetEventMask(TCommEventMask value);

    const TCommNotifyEvent& OnCommEvent() const noexcept { return FOnCommEvent; }
    void SetOnCommEvent(TCommNotifyEvent handler) { FOnCommEvent = std::move(handler); }
    const TCommNotifyRxTxEvent& OnCommReceive() const noexcept { return FOnCommReceive; }
    void SetOnCommReceive(TCommNotifyRxTxEvent handler) { FOnCommReceive = std::move(handler); }
    const TCommNotifyRxTxEvent& OnCommTransmit() const noexcept { return FOnCommTransmit; }
    void SetOnCommTransmit(TCommNotifyRxTxEvent handler) { FOnCommTransmit = std::move(handler); }
    // Raised on the watcher once a lost device is open and configured again.
    const TCommRestoredEvent& OnCommRestored() const noexcept { return FOnCommRestored; }
    void SetOnCommRestored(TCommRestoredEvent handler) { FOnCommRestored = std::move(handler); }

    // The line state that the settings give over base, part by part in the order Open
    // applies them (the event mask is no part of it).
    line::TLineState LineStateFor(line::TLineState base) const;

protected:
    // Called by the watcher; each does nothing unless the port is open and its event assigned.
    virtual void DoCommEvent();
    virtual void DoCommReceive();
    virtual void DoCommTransmit();
    // Called by the watcher once per loss of the device (unplugged adapter, hang-up), after
    // the dead device was let go: hands an ECommReadWriteError with CE_IOE to the central
    // handler. The watcher then tries the same port's path about once a second; what the
    // device refuses to take back (someone's terminal, another adapter, a bare pty) is
    // handed on as an ECommOpenError, once for each kind of refusal in a row.
    virtual void DoCommLost();
    // Called by the watcher when the device is back with every setting applied again and
    // events resumed: raises OnCommRestored.
    virtual void DoCommRestored();

    line::TLineDevice& Device() noexcept { return *FDevice; }

private:
    friend class TCommWatch;
    enum class TPart {
        BaudRate,
        ByteSize,
        ParityBits,
        StopBits,
        FlowControls,
        ReceiveNotifySize,
        SendNotifySize
    };
    // The one shape of the setters: the value under the settings lock, then, for a part of
    // the line state, onto the open port.
    template <typename T> void Assign(T& field, T value);
    template <typename T> void Assign(T& field, T value, TPart part);
    void ApplyPart(TPart part, line::TLineState& state) const;
    void Apply(TPart part); // with FSettingsLock held
    void ApplyAll();        // likewise
    // On the watcher while the device is gone: true once it is open again, false at Close.
    bool AwaitDevice();
    TDeviceAdvice Advice(const std::string& path, int error) const;
    // What Open raises when the device fails to open path for port.
    ECommOpenError OpenError(const std::string& path, std::uint8_t port,
                             TDeviceAdvice advice) const;
    // The path of the port Open opened, looked up again.
    std::optional<std::string> ReopenPath() const;
    bool Reattach();
    void PurgeAll(); // the device's queues and ours
    bool IsOpen() const noexcept { return FHandle >= 0; }
    [[noreturn]] void RaiseTransferError();

    int FHandle = -1;
    std::atomic<bool> FActive{false};
    std::uint8_t FPort = 1;
    std::int32_t FBaudRate = 9600;
    std::uint16_t FBaudRateUserDefined = 9600;
    TCommByteSize FByteSize = cbs8;
    TCommParityBits FParityBits = cpbNone;
    TCommStopBits FStopBits = csb1;
    TCommFlowControls FFlowControls{cfcRtsCts};
    std::uint16_t FInQueueSize = 4096;
    std::uint16_t FOutQueueSize = 4096;
    std::int32_t FReceiveNotifySize = 3072;
    std::int32_t FSendNotifySize = 1024;
    std::atomic<std::uint16_t> FEventMask{0}; // the watcher reads it while the owner assigns
    TCommNotifyEvent FOnCommEvent;
    TCommNotifyRxTxEvent FOnCommReceive;
    TCommNotifyRxTxEvent FOnCommTransmit;
    TCommRestoredEvent FOnCommRestored;
    TCommRestoredEvent FOnCommLost;
    TCommAdvice FAdvice; // under FMapLock: the watcher asks it
    TCommWatch* FWatcher = nullptr;

    line::TLineDeviceFactory FDeviceFactory;
    std::unique_ptr<line::TLineDevice> FDevice; // never null; replaced at each Open
    std::uint8_t FOpenPort = 0;                 // the port Open opened: a reopen finds it again
    mutable std::mutex FMapLock;
    line::TDevicePathMap FDeviceMap;
    // Settings are assigned on the owner's thread and applied again on the watcher's.
    std::mutex FSettingsLock;
    TBatchedLine FBatch;           // a handler's Writes held, and what a read took ahead
    std::uint32_t FLastEvents = 0; // what ended the watcher's last wait, for DoCommEvent
};
