// Between the line monitor of the service and a window that shows it: what the window
// reads of the monitor, and what the monitor asks of the window. The service makes no
// window; without one, nothing is shown.
#pragma once

#include "monitor/LineRecorder.h"

#include <string>

// What the monitor's window shows: the recorder's rows and counters, the line and the drives.
class TMonitorSource {
public:
    virtual ~TMonitorSource() = default;
    virtual monitor::TLineRecorder& Recorder() = 0;
    // The device, its speed and latency mode, or why the port is closed.
    virtual std::string LineInfo() const = 0;
    // The drives' aliases, as last read; a fresh reading is asked for at most once a second.
    virtual std::string DriveInfo() = 0;
};

// The monitor's window, as the service asks for it (main thread).
class TMonitorView {
public:
    virtual ~TMonitorView() = default;
    virtual bool Shown() const = 0;
    // Shows the window, brought to the front when it is open already.
    virtual void Show() = 0;
    virtual void Close() = 0;
};
