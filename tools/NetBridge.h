// qevpc on a network serial line (rfc2217:// or socket://): the line, set to the speed asked
// for, is carried to one end of a local socket pair, whose other end the pocket driver uses
// as it uses a serial device's descriptor. A lost connection ends the stream (the driver sees
// a hang-up).
#pragma once

#include "line/NetLine.h"
#include "tools/PocketLine.h"

#include <atomic>
#include <string>
#include <thread>

namespace qevw::pocket {

class TNetBridge {
public:
    // Throws std::runtime_error with the reason when the line cannot be had or the far port
    // does not take the settings.
    TNetBridge(const std::string& name, const TLineSettings& settings);
    ~TNetBridge();
    TNetBridge(const TNetBridge&) = delete;
    TNetBridge& operator=(const TNetBridge&) = delete;

    int Fd() const noexcept { return FTheirs; }

private:
    void FromLine();
    void ToLine();

    line::TNetLine FLine;
    int FOurs = -1, FTheirs = -1;
    std::atomic<bool> FStop{false};
    std::thread FUp, FDown;
};

} // namespace qevw::pocket
