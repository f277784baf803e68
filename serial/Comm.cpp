#include "serial/Comm.h"

#include "vcl/Forms.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace {

std::string Format(const char* format, std::int32_t code) {
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<int>(code));
    return text;
}

constexpr std::uint32_t kPurgeAll = platform::PURGE_TXABORT | platform::PURGE_RXABORT |
                                    platform::PURGE_TXCLEAR | platform::PURGE_RXCLEAR;
constexpr std::uint32_t kTransferTimeoutMs = 1000;
constexpr std::chrono::seconds kReopenInterval{1};

} // namespace

ECommOpenError::ECommOpenError(std::int32_t code)
    : ECommError(Format("オープンエラー ErrorCode = %d", code)), ErrorCode(code) {}

ECommOpenError::ECommOpenError(std::int32_t code, const std::string& reason)
    : ECommError(Format("オープンエラー ErrorCode = %d", code) + "\n" + reason), ErrorCode(code) {}

std::string CommOpenFailureText(const std::string& path, int error) {
    const char* reason = nullptr;
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        reason = "そのようなデバイスはありません";
        break;
    case EACCES:
    case EPERM:
        reason = "アクセスが拒否されました (dialout グループに入っていますか?)";
        break;
    case EBUSY: // also the lock held by another opener
        reason = "他のプログラムが使用中です";
        break;
    default:
        return path + ": " + std::generic_category().message(error);
    }
    return path + ": " + reason;
}

std::string CommNoDeviceText(std::uint8_t port) {
    return "COM" + std::to_string(port) + ": デバイスが割り当てられていません";
}

ECommReadWriteError::ECommReadWriteError(std::int32_t code)
    : ECommError(Format("入出力エラー ErrorCode = %d", code)), ErrorCode(code) {}

std::uint32_t FlowControlFlags(std::uint32_t flags, TCommFlowControls controls) {
    flags &= 0xFEC0C003; // keeps fBinary, fParity, fAbortOnError and reserved bits
    flags |= controls.Contains(cfcRtsCts) ? 0x2004u : 0x1000u;
    flags |= controls.Contains(cfcDtrDsr) ? 0x28u : 0x10u;
    if (controls.Contains(cfcXonXoff))
        flags |= 0x300;
    return flags | 0x3;
}

// TCommWatch

TCommWatch::TCommWatch(int handle, TComm* comm) : FHandle(handle), FComm(comm) {
    FComm->FDevice.SetMask(platform::EV_RXCHAR);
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
        if (FComm->FDevice.Lost()) {
            // Found by the wait or by a handler's transfer: told now, once for this loss.
            FComm->FDevice.Detach();
            report(&TComm::DoCommLost);
            if (FComm->AwaitDevice() && FComm->Active())
                report(&TComm::DoCommRestored);
            continue;
        }
        std::uint32_t events = 0;
        if (FComm->FDevice.WaitEvent(events) == platform::TWaitResult::Lost)
            continue;
        try {
            FComm->FLastEvents = events;
            if ((events & platform::EV_RXCHAR) != 0)
                FComm->DoCommReceive();
            else if ((events & platform::EV_TXEMPTY) != 0)
                FComm->DoCommTransmit();
            else
                FComm->DoCommEvent();
        } catch (const ECommReadWriteError& e) {
            // A transfer that failed because the device vanished is told by the lost report.
            if (!FComm->FDevice.Lost())
                vcl::Application->HandleException(this, e);
        } catch (const std::exception& e) {
            vcl::Application->HandleException(this, e);
        }
    }
}

// TComm

TComm::TComm(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}

TComm::~TComm() {
    if (IsOpen())
        Close();
}

void TComm::SetDeviceMap(platform::TDevicePathMap map) {
    std::lock_guard<std::mutex> lock(FMapLock);
    FDeviceMap = std::move(map);
}

std::string TComm::DevicePath() const {
    platform::TDevicePathMap map;
    {
        std::lock_guard<std::mutex> lock(FMapLock);
        map = FDeviceMap;
    }
    return platform::DevicePathFor(FPort, map).value_or(std::string());
}

void TComm::Open() {
    if (FHandle >= 0)
        return;
    const std::string path = DevicePath();
    if (path.empty())
        throw ECommOpenError(-1, CommNoDeviceText(FPort));
    if (!FDevice.Open(path))
        throw ECommOpenError(-1, CommOpenFailureText(path, FDevice.LastError()));
    FHandle = FDevice.Fd();
    FOpenPort = FPort;

    FDevice.SetMask(platform::EV_RXCHAR);
    FDevice.Setup(FInQueueSize, FOutQueueSize);
    FDevice.Purge(kPurgeAll);
    platform::TCommTimeouts timeouts;
    timeouts.ReadIntervalTimeout = platform::MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kTransferTimeoutMs;
    timeouts.WriteTotalTimeoutConstant = kTransferTimeoutMs;
    FDevice.SetTimeouts(timeouts);
    SetBaudRate(FBaudRate);
    SetByteSize(FByteSize);
    SetParityBits(FParityBits);
    SetStopBits(FStopBits);
    SetFlowControls(FFlowControls);
    SetReceiveNotifySize(FReceiveNotifySize);
    SetSendNotifySize(FSendNotifySize);
    SetEventMask(FEventMask);
    FActive.store(true);
    FWatcher = new TCommWatch(FHandle, this);
    FWatcher->Start();
    FDevice.Escape(platform::TEscapeFunction::SETDTR);
}

void TComm::Close() {
    if (FHandle < 0)
        return;
    FActive.store(false);
    FDevice.SetMask(0); // ends the watcher's wait at once
    FWatcher->WaitFor();
    delete FWatcher;
    FWatcher = nullptr;
    FDevice.Escape(platform::TEscapeFunction::CLRDTR);
    FDevice.Purge(kPurgeAll);
    FDevice.Close();
    FHandle = -1;
}

void TComm::RaiseTransferError() {
    platform::TCommStatus status;
    FDevice.ClearError(status);
    throw ECommReadWriteError(static_cast<std::int32_t>(status.Errors));
}

void TComm::Write(const void* buffer, int count) {
    if (!IsOpen())
        throw ECommError(SCommNotOpen);
    if (count > FOutQueueSize)
        throw ECommError(SCommWriteTooLong);
    if (count <= 0)
        return;
    // Every write of this system runs on the watcher, which has no window messages to
    // process while it waits; the wait for room has the write's own time limit; a held line gives
    // up like a write cut short by its time-out.
    if (!FDevice.WaitRoom(static_cast<std::uint32_t>(count), FOutQueueSize)) {
        if (FDevice.Lost())
            RaiseTransferError();
        return;
    }
    if (FDevice.Write(buffer, count) < 0)
        RaiseTransferError();
}

int TComm::Read(void* buffer, int count) {
    if (!IsOpen())
        throw ECommError(SCommNotOpen);
    platform::TCommStatus status;
    FDevice.ClearError(status); // an earlier line error must not stop this read
    const int got = FDevice.Read(buffer, count);
    if (got < 0)
        RaiseTransferError();
    return got;
}

void TComm::ApplyPart(TPart part, platform::TLineState& state) const {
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
        state.Flags = FlowControlFlags(state.Flags, FFlowControls);
        state.XonChar = 0x11;
        state.XoffChar = 0x13;
        break;
    case TPart::ReceiveNotifySize:
        state.XoffLim = static_cast<std::uint16_t>(FInQueueSize - FReceiveNotifySize);
        break;
    case TPart::SendNotifySize:
        state.XonLim = static_cast<std::uint16_t>(FSendNotifySize);
        break;
    }
}

platform::TLineState TComm::LineStateFor(platform::TLineState base) const {
    for (TPart part : {TPart::BaudRate, TPart::ByteSize, TPart::ParityBits, TPart::StopBits,
                       TPart::FlowControls, TPart::ReceiveNotifySize, TPart::SendNotifySize})
        ApplyPart(part, base);
    return base;
}

bool TComm::AwaitDevice() {
    using TClock = std::chrono::steady_clock;
    auto next = TClock::now() + kReopenInterval;
    while (Active()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - TClock::now());
        if (left.count() > 0) {
            // A wake-up (Close, a mask change) ends the wait early: look at Active again.
            FDevice.WaitWake(static_cast<int>(left.count()));
            continue;
        }
        next = TClock::now() + kReopenInterval;
        if (Reattach())
            return true;
    }
    return false;
}

// The port Open opened, looked up again, configured as Open configures it.
bool TComm::Reattach() {
    platform::TDevicePathMap map;
    {
        std::lock_guard<std::mutex> lock(FMapLock);
        map = FDeviceMap;
    }
    const auto path = platform::DevicePathFor(FOpenPort, map);
    if (!path)
        return false;
    std::lock_guard<std::mutex> lock(FSettingsLock);
    if (!FDevice.Reattach(*path))
        return false;
    FDevice.Setup(FInQueueSize, FOutQueueSize);
    FDevice.Purge(kPurgeAll);
    ApplyAll(); // the time-outs and the event mask stayed with the device
    FDevice.Escape(platform::TEscapeFunction::SETDTR);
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
    platform::TLineState state;
    if (!FDevice.GetState(state))
        return;
    ApplyPart(part, state);
    FDevice.SetState(state);
}

void TComm::SetBaudRate(std::int32_t value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FBaudRate = value;
    Apply(TPart::BaudRate);
}

void TComm::SetParityBits(TCommParityBits value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FParityBits = value;
    Apply(TPart::ParityBits);
}

void TComm::SetByteSize(TCommByteSize value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FByteSize = value;
    Apply(TPart::ByteSize);
}

void TComm::SetStopBits(TCommStopBits value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FStopBits = value;
    Apply(TPart::StopBits);
}

void TComm::SetFlowControls(TCommFlowControls value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FFlowControls = value;
    Apply(TPart::FlowControls);
}

void TComm::SetReceiveNotifySize(std::int32_t value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FReceiveNotifySize = value;
    Apply(TPart::ReceiveNotifySize);
}

void TComm::SetSendNotifySize(std::int32_t value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FSendNotifySize = value;
    Apply(TPart::SendNotifySize);
}

void TComm::SetPort(std::uint8_t value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FPort = value;
}

void TComm::SetBaudRateUserDefined(std::uint16_t value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FBaudRateUserDefined = value;
}

void TComm::SetInQueueSize(std::uint16_t value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FInQueueSize = value;
}

void TComm::SetOutQueueSize(std::uint16_t value) {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FOutQueueSize = value;
}

void TComm::SetEventMask(TCommEventMask value) {
    FEventMask = value;
    if (IsOpen())
        FDevice.SetMask(value.ToBits());
}

void TComm::DoCommEvent() {
    if (!IsOpen() || !FOnCommEvent)
        return;
    std::uint32_t portMask = 0;
    FDevice.GetMask(portMask);
    // What ended the wait, of the events asked for: empty after a mask change.
    const auto bits = static_cast<std::uint16_t>(FLastEvents & portMask & FEventMask.ToBits());
    FOnCommEvent(this, TCommEventMask::FromBits(bits));
}

void TComm::DoCommReceive() {
    if (!IsOpen() || !FOnCommReceive)
        return;
    platform::TCommStatus status;
    FDevice.ClearError(status);
    if (static_cast<std::int32_t>(status.InQue) > 0)
        FOnCommReceive(this, static_cast<std::uint16_t>(status.InQue));
    FDevice.ClearError(status); // errors raised while the handler ran
}

void TComm::DoCommTransmit() {
    if (!IsOpen() || !FOnCommTransmit)
        return;
    platform::TCommStatus status;
    FDevice.ClearError(status);
    FOnCommTransmit(this, static_cast<std::uint16_t>(status.OutQue));
}

void TComm::DoCommLost() {
    vcl::Application->HandleException(FWatcher, ECommReadWriteError(platform::CE_IOE));
}

void TComm::DoCommRestored() {
    if (IsOpen() && FOnCommRestored)
        FOnCommRestored(this);
}
