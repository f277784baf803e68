#include "serial/Comm.h"

#include "vcl/Forms.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

std::string Format(const char* format, std::int32_t code) {
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<int>(code));
    return text;
}

constexpr std::uint32_t kPurgeAll =
    line::PURGE_TXABORT | line::PURGE_RXABORT | line::PURGE_TXCLEAR | line::PURGE_RXCLEAR;
constexpr std::uint32_t kTransferTimeoutMs = 1000;
constexpr std::chrono::seconds kReopenInterval{1};

// A reopen the device turned down for what is there, not for its absence: worth telling.
bool Refusal(line::TLineErrorKind kind) {
    using line::TLineErrorKind;
    return kind == TLineErrorKind::SessionTerminal || kind == TLineErrorKind::OtherDevice ||
           kind == TLineErrorKind::PseudoTerminalGone;
}

} // namespace

ECommOpenError::ECommOpenError(std::int32_t code)
    : ECommError(Format("オープンエラー ErrorCode = %d", code)), ErrorCode(code) {}

ECommOpenError::ECommOpenError(std::int32_t code, const std::string& reason)
    : ECommError(Format("オープンエラー ErrorCode = %d", code) + "\n" + reason), ErrorCode(code) {}

ECommReadWriteError::ECommReadWriteError(std::int32_t code)
    : ECommError(Format("入出力エラー ErrorCode = %d", code)), ErrorCode(code) {}

void ApplyFlowControls(line::TLineState& state, TCommFlowControls controls) {
    using line::TDtrControl;
    using line::TRtsControl;
    const bool rtsCts = controls.Contains(cfcRtsCts);
    const bool dtrDsr = controls.Contains(cfcDtrDsr);
    const bool xonXoff = controls.Contains(cfcXonXoff);
    state.CtsOutFlow = rtsCts;
    state.Rts = rtsCts ? TRtsControl::Handshake : TRtsControl::On;
    state.DsrOutFlow = dtrDsr;
    state.Dtr = dtrDsr ? TDtrControl::Handshake : TDtrControl::On;
    state.DsrSensitivity = false;
    state.XonXoffOut = xonXoff;
    state.XonXoffIn = xonXoff;
    state.XonChar = 0x11;
    state.XoffChar = 0x13;
}

// TCommWatch

TCommWatch::TCommWatch(int handle, TComm* comm) : FHandle(handle), FComm(comm) {
    FComm->FDevice->SetMask(line::EV_RXCHAR);
}

void TCommWatch::Execute() {
    // An exception from a hook goes to the central handler; the watcher goes on.
    auto report = [this](void (TComm::*hook)()) {
        try {
            (FComm->*hook)();
        } catch (const std::exception& e) {
            vcl::Application->HandleException(this, e);
        }
    };
    while (FComm->Active()) {
        if (FComm->FDevice->Lost()) {
            // Found by the wait or by a handler's transfer: told now, once for this loss.
            FComm->FDevice->Release();
            report(&TComm::DoCommLost);
            if (FComm->AwaitDevice() && FComm->Active())
                report(&TComm::DoCommRestored);
            continue;
        }
        std::uint32_t events = 0;
        if (FComm->FDevice->WaitEvent(events) == line::TWaitResult::Lost)
            continue;
        try {
            // Held bytes leave when the handler ends, also when it raises.
            TBatchedLine::THandlerScope handler(FComm->FBatch);
            FComm->FLastEvents = events;
            if ((events & line::EV_RXCHAR) != 0)
                FComm->DoCommReceive();
            else if ((events & line::EV_TXEMPTY) != 0)
                FComm->DoCommTransmit();
            else
                FComm->DoCommEvent();
            if (handler.End() == TBatchedLine::TResult::Failed)
                FComm->RaiseTransferError(); // what an overriding dispatcher wrote
        } catch (const ECommReadWriteError& e) {
            // A transfer that failed because the device vanished is told by the lost report.
            if (!FComm->FDevice->Lost())
                vcl::Application->HandleException(this, e);
        } catch (const std::exception& e) {
            vcl::Application->HandleException(this, e);
        }
    }
}

// TComm

TComm::TComm(vcl::TComponent* AOwner)
    : vcl::TComponent(AOwner), FDevice(line::MakeLineDevice(std::string())) {}

void TComm::SetDeviceFactory(line::TLineDeviceFactory factory) {
    FDeviceFactory = std::move(factory);
}

TComm::~TComm() {
    if (IsOpen())
        Close();
}

void TComm::SetDeviceMap(line::TDevicePathMap map) {
    std::lock_guard<std::mutex> lock(FMapLock);
    FDeviceMap = std::move(map);
}

std::string TComm::DevicePath() const {
    return DevicePathOf(FPort);
}

std::string TComm::DevicePathOf(int port) const {
    line::TDevicePathMap map;
    {
        std::lock_guard<std::mutex> lock(FMapLock);
        map = FDeviceMap;
    }
    return line::DevicePathFor(port, map).value_or(std::string());
}

void TComm::Open() {
    if (FHandle >= 0)
        return;
    const std::string path = DevicePath();
    if (path.empty()) {
        ECommOpenError e(-1, "COM" + std::to_string(FPort));
        e.Port = FPort;
        e.Failure.Kind = line::TLineErrorKind::NoDevice;
        throw e;
    }
    auto device = FDeviceFactory ? FDeviceFactory(path) : line::MakeLineDevice(path);
    if (!device) {
        ECommOpenError e(-1, path);
        e.Port = FPort;
        e.Path = path;
        e.Failure = {line::TLineErrorKind::BadName, EINVAL, std::strerror(EINVAL), {}, 0, {}};
        throw e;
    }
    FDevice = std::move(device);
    FBatch.SetDevice(FDevice.get());
    if (!FDevice->Open(path))
        throw OpenError(path, FPort, Advice(path, FDevice->LastError()));
    FHandle = FDevice->Handle();
    FOpenPort = FPort;

    FDevice->SetMask(line::EV_RXCHAR);
    PurgeAll();
    SetBaudRate(FBaudRate);
    SetByteSize(FByteSize);
    SetParityBits(FParityBits);
    SetStopBits(FStopBits);
    SetFlowControls(FFlowControls);
    SetReceiveNotifySize(FReceiveNotifySize);
    SetSendNotifySize(FSendNotifySize);
    SetEventMask(EventMask());
    FActive.store(true);
    FWatcher = new TCommWatch(FHandle, this);
    FWatcher->Start();
    FDevice->Escape(line::TEscapeFunction::SETDTR);
}

ECommOpenError TComm::OpenError(const std::string& path, std::uint8_t port,
                                TDeviceAdvice advice) const {
    line::TLineError failure = FDevice->LastFailure();
    const std::string& words =
        failure.DeviceReason.empty() ? failure.SystemWords : failure.DeviceReason;
    ECommOpenError e(-1, (words.empty() ? path : path + ": " + words) +
                             (advice.Text.empty() ? "" : "\n" + advice.Text));
    e.Port = port;
    e.Path = path;
    e.Line = FDevice->Kind();
    e.Failure = std::move(failure);
    e.Advice = std::move(advice);
    return e;
}

void TComm::StopWatcher() {
    if (FHandle < 0)
        return;
    FActive.store(false);
    // A command in progress ends at its next byte as if the line had gone quiet (what it
    // has written still goes out where the driver has room), so the watcher ends within
    // milliseconds however long the transfer would have run.
    FDevice->CancelTransfers();
    FDevice->SetMask(0); // ends the watcher's wait at once
}

void TComm::Close() {
    if (FHandle < 0)
        return;
    StopWatcher();
    FWatcher->WaitFor();
    delete FWatcher;
    FWatcher = nullptr;
    try {
        Flush(); // Close reports nothing: a device gone by now takes the bytes with it
    } catch (const ECommError&) {
    }
    FDevice->Escape(line::TEscapeFunction::CLRDTR);
    PurgeAll();
    FDevice->Close();
    FHandle = -1;
}

void TComm::RaiseTransferError() {
    line::TCommStatus status;
    FDevice->ClearError(status);
    throw ECommReadWriteError(static_cast<std::int32_t>(status.Errors));
}

void TComm::PurgeAll() {
    FDevice->Purge(kPurgeAll);
    FBatch.Purge();
}

void TComm::Write(const void* buffer, int count) {
    if (!IsOpen())
        throw ECommError(SCommNotOpen);
    if (count > static_cast<std::int64_t>(FBatch.QueueSize()))
        throw ECommError(SCommWriteTooLong);
    if (count <= 0)
        return;
    if (FDevice->Lost() || FBatch.Write(buffer, count) == TBatchedLine::TResult::Failed)
        RaiseTransferError();
}

void TComm::Flush() {
    if (FBatch.Flush() == TBatchedLine::TResult::Failed)
        RaiseTransferError();
}

int TComm::Read(void* buffer, int count) {
    if (!IsOpen())
        throw ECommError(SCommNotOpen);
    if (FDevice->Lost())
        RaiseTransferError();
    if (count <= 0)
        return 0;
    const int n = FBatch.Read(buffer, count, kTransferTimeoutMs);
    if (n < 0)
        RaiseTransferError();
    return n;
}

void TComm::ApplyPart(TPart part, line::TLineState& state) const {
    switch (part) {
    case TPart::BaudRate:
        state.BaudRate =
            FBaudRate == -1 ? FBaudRateUserDefined : static_cast<std::uint32_t>(FBaudRate);
        break;
    case TPart::ByteSize:
        state.ByteSize = static_cast<std::uint8_t>(FByteSize + 4);
        break;
    case TPart::ParityBits:
        state.Parity = FParityBits;
        break;
    case TPart::StopBits:
        state.StopBits = FStopBits;
        break;
    case TPart::FlowControls:
        ApplyFlowControls(state, FFlowControls);
        break;
    case TPart::ReceiveNotifySize:
        state.XoffLim = static_cast<std::uint16_t>(FInQueueSize - FReceiveNotifySize);
        break;
    case TPart::SendNotifySize:
        state.XonLim = static_cast<std::uint16_t>(FSendNotifySize);
        break;
    }
}

line::TLineState TComm::LineStateFor(line::TLineState base) const {
    for (TPart part : {TPart::BaudRate, TPart::ByteSize, TPart::ParityBits, TPart::StopBits,
                       TPart::FlowControls, TPart::ReceiveNotifySize, TPart::SendNotifySize})
        ApplyPart(part, base);
    return base;
}

bool TComm::AwaitDevice() {
    using TClock = std::chrono::steady_clock;
    auto next = TClock::now() + kReopenInterval;
    auto told = line::TLineErrorKind::None;
    while (Active()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - TClock::now());
        if (left.count() > 0) {
            // A wake-up (Close, a mask change) ends the wait early: look at Active again.
            std::uint32_t ignored = 0;
            FDevice->WaitEvent(ignored, next);
            continue;
        }
        next = TClock::now() + kReopenInterval;
        if (Reattach())
            return true;
        // Absent is what a lost device is until it is back; a refusal is told, once in a row.
        const line::TLineErrorKind kind = FDevice->LastFailure().Kind;
        if (!Refusal(kind) || kind == told)
            continue;
        told = kind;
        vcl::Application->HandleException(FWatcher,
                                          OpenError(ReopenPath().value_or(""), FOpenPort, {}));
    }
    return false;
}

// The port Open opened, looked up again, configured as Open configures it.
std::optional<std::string> TComm::ReopenPath() const {
    line::TDevicePathMap map;
    {
        std::lock_guard<std::mutex> lock(FMapLock);
        map = FDeviceMap;
    }
    return line::DevicePathFor(FOpenPort, map);
}

bool TComm::Reattach() {
    const auto path = ReopenPath();
    if (!path)
        return false;
    std::lock_guard<std::mutex> lock(FSettingsLock);
    if (!FDevice->Open(*path))
        return false;
    PurgeAll();
    ApplyAll(); // the event mask stayed with the device
    FDevice->Escape(line::TEscapeFunction::SETDTR);
    return true;
}

void TComm::ApplyAll() {
    for (TPart part : {TPart::BaudRate, TPart::ByteSize, TPart::ParityBits, TPart::StopBits,
                       TPart::FlowControls, TPart::ReceiveNotifySize, TPart::SendNotifySize})
        Apply(part);
}

// A refused state is not reported: the port keeps its settings, the property the new value.
void TComm::Apply(TPart part) {
    if (!IsOpen())
        return;
    Flush(); // bytes written before the change go out under the old settings
    line::TLineState state;
    if (!FDevice->GetState(state))
        return;
    ApplyPart(part, state);
    FDevice->SetState(state);
}

template <typename T> void TComm::Assign(T& field, T value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    field = value;
}

template <typename T> void TComm::Assign(T& field, T value, TPart part) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    field = value;
    Apply(part);
}

void TComm::SetBaudRate(std::int32_t value) {
    Assign(FBaudRate, value, TPart::BaudRate);
}

void TComm::SetParityBits(TCommParityBits value) {
    Assign(FParityBits, value, TPart::ParityBits);
}

void TComm::SetByteSize(TCommByteSize value) {
    Assign(FByteSize, value, TPart::ByteSize);
}

void TComm::SetStopBits(TCommStopBits value) {
    Assign(FStopBits, value, TPart::StopBits);
}

void TComm::SetFlowControls(TCommFlowControls value) {
    Assign(FFlowControls, value, TPart::FlowControls);
}

void TComm::SetReceiveNotifySize(std::int32_t value) {
    Assign(FReceiveNotifySize, value, TPart::ReceiveNotifySize);
}

void TComm::SetSendNotifySize(std::int32_t value) {
    Assign(FSendNotifySize, value, TPart::SendNotifySize);
}

void TComm::SetPort(std::uint8_t value) {
    Assign(FPort, value);
}

void TComm::SetBaudRateUserDefined(std::uint16_t value) {
    Assign(FBaudRateUserDefined, value);
}

void TComm::SetInQueueSize(std::uint16_t value) {
    Assign(FInQueueSize, value);
}

void TComm::SetOutQueueSize(std::uint16_t value) {
    Assign(FOutQueueSize, value);
    FBatch.SetQueueSize(value); // Write checks it on whichever thread writes
}

void TComm::SetEventMask(TCommEventMask value) {
    FEventMask.store(value.ToBits());
    if (IsOpen()) {
        Flush();
        FDevice->SetMask(value.ToBits());
    }
}

void TComm::DoCommEvent() {
    if (!IsOpen() || !FOnCommEvent)
        return;
    std::uint32_t portMask = 0;
    FDevice->GetMask(portMask);
    // What ended the wait, of the events asked for: empty after a mask change.
    const auto bits = static_cast<std::uint16_t>(FLastEvents & portMask & FEventMask.load());
    FOnCommEvent(this, TCommEventMask::FromBits(bits));
    Flush();
}

// Size counts the bytes taken ahead as well as those the driver holds. Bytes taken ahead
// raise no new arrival, so while the handler takes some and more are there, it is called
// again at once; a handler that took nothing waits for the next arrival, as before.
void TComm::DoCommReceive() {
    if (!IsOpen() || !FOnCommReceive)
        return;
    line::TCommStatus status;
    FDevice->ClearError(status);
    std::uint64_t delivered = FBatch.Delivered();
    for (;;) {
        const auto size = static_cast<std::uint32_t>(FBatch.Buffered()) + status.InQue;
        if (static_cast<std::int32_t>(size) <= 0)
            break;
        FOnCommReceive(this, static_cast<std::uint16_t>(size));
        Flush();
        FDevice->ClearError(status); // errors raised while the handler ran
        const std::uint64_t now = FBatch.Delivered();
        if (now == delivered || !Active() || FDevice->Lost())
            break;
        delivered = now;
    }
}

void TComm::DoCommTransmit() {
    if (!IsOpen() || !FOnCommTransmit)
        return;
    line::TCommStatus status;
    FDevice->ClearError(status);
    FOnCommTransmit(this, static_cast<std::uint16_t>(status.OutQue));
    Flush();
}

void TComm::DoCommLost() {
    if (FOnCommLost)
        FOnCommLost(this);
    const auto path = ReopenPath();
    ECommReadWriteError lost(line::CE_IOE);
    lost.Port = FOpenPort;
    lost.Path = path.value_or(std::string());
    lost.Line = FDevice->Kind();
    vcl::Application->HandleException(FWatcher, lost);
    if (const TDeviceAdvice advice = path ? Advice(*path, 0) : TDeviceAdvice{};
        !advice.Text.empty())
        vcl::Application->HandleException(FWatcher, ECommError(advice.Text));
}

void TComm::SetAdvice(TCommAdvice advice) {
    std::lock_guard<std::mutex> lock(FMapLock);
    FAdvice = std::move(advice);
}

TDeviceAdvice TComm::Advice(const std::string& path, int error) const {
    TCommAdvice advice;
    {
        std::lock_guard<std::mutex> lock(FMapLock);
        advice = FAdvice;
    }
    return advice ? advice(path, error) : TDeviceAdvice{};
}

void TComm::DoCommRestored() {
    if (IsOpen() && FOnCommRestored)
        FOnCommRestored(this);
}
