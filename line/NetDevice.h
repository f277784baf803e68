// A network serial line (rfc2217:// or socket://) as a line of the kind LineDevice.h
// describes, over TNetLine. What a TCP connection cannot tell is said plainly: the far end's
// queues are unknown (no output is held here, so the room is always the whole queue), there
// are no line errors or modem events to report, and EV_TXEMPTY means the bytes were handed
// to the connection.
#pragma once

#include "line/LineDevice.h"
#include "line/NetLine.h"

#include <atomic>

namespace line {

class TNetDevice final : public TLineDevice {
public:
    explicit TNetDevice(std::chrono::milliseconds answerWait = TNetLine::kAnswerWait)
        : FLine(answerWait) {}
    ~TNetDevice() override;

    bool Open(const std::string& path) override;
    void Close() override;
    void Release() override;
    bool IsOpen() const noexcept override { return FHandle.load() >= 0; }
    bool Released() const noexcept override { return FReleased.load(); }
    int Handle() const noexcept override { return FHandle.load(); }
    int LastError() const noexcept override { return FLastError.load(); }
    bool Lost() const noexcept override;

    bool GetState(TLineState& state) const override;
    bool SetState(const TLineState& state) override;
    bool Purge(std::uint32_t flags) override;
    bool Escape(TEscapeFunction function) override;

    int Read(void* buffer, int count, TDeadline deadline, bool waitFirst = false) override;
    int Write(const void* buffer, int count, TDeadline deadline) override;
    bool WaitRoom(std::uint32_t count, std::uint32_t queueSize, TDeadline deadline,
                  std::uint32_t* room = nullptr) override;
    bool ClearError(TCommStatus& status) override;
    void ForgetErrors() override {}

    TWaitResult WaitEvent(std::uint32_t& events, TDeadline deadline = kNoDeadline) override;
    void Wake() override { FLine.Wake(); }

    // With the connection's own words for it (e.g. "Connection refused").
    TLineError LastFailure() const override;
    TLineKind Kind() const noexcept override { return TLineKind::Network; }

protected:
    void EndTransfers() override { FLine.CancelWaits(); }

private:
    bool Usable();

    TNetLine FLine;
    std::atomic<int> FHandle{-1};
    std::atomic<int> FLastError{0};
    std::atomic<bool> FReleased{false};
    std::atomic<bool> FTxPending{false}; // bytes handed over since the last EV_TXEMPTY
};

} // namespace line
