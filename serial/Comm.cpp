#include "serial/Comm.h"

#include "vcl/Forms.h"

#include <cerrno>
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
    bool lostReported = false;
    // Once, not per wake-up: a gone device raises nothing more until Close.
    auto reportLost = [&] {
        if (lostReported || !FComm->FDevice.Lost())
            return;
        lostReported = true;
        try {
            FComm->DoCommLost();
        } catch (const std::exception& e) {
            vcl::Application->HandleException(this, e);
        }
    };
    while (FComm->Active()) {
        std::uint32_t events = 0;
        const platform::TWaitResult result = FComm->FDevice.WaitEvent(events);
        if (result == platform::TWaitResult::Lost) {
            reportLost();
            continue;
        }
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
        reportLost(); // found by a handler's transfer: told now, not at Close
    }
}

// TComm

TComm::TComm(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}

TComm::~TComm() {
    if (IsOpen())
        Close();
}

std::string TComm::DevicePath() const {
    return platform::DevicePathFor(FPort, FDeviceMap).value_or(std::string());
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
    FBaudRate = value;
    Apply(TPart::BaudRate);
}

void TComm::SetParityBits(TCommParityBits value) {
    FParityBits = value;
    Apply(TPart::ParityBits);
}

void TComm::SetByteSize(TCommByteSize value) {
    FByteSize = value;
    Apply(TPart::ByteSize);
}

void TComm::SetStopBits(TCommStopBits value) {
    FStopBits = value;
    Apply(TPart::StopBits);
}

void TComm::SetFlowControls(TCommFlowControls value) {
    FFlowControls = value;
    Apply(TPart::FlowControls);
}

void TComm::SetReceiveNotifySize(std::int32_t value) {
    FReceiveNotifySize = value;
    Apply(TPart::ReceiveNotifySize);
}

void TComm::SetSendNotifySize(std::int32_t value) {
    FSendNotifySize = value;
    Apply(TPart::SendNotifySize);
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
