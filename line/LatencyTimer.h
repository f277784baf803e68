// The latency timer of FTDI adapters: the chip holds received bytes up to this many
// milliseconds (16 by default) before it hands them on, and a stop-and-wait protocol pays it
// once per block. Where the driver offers it in sysfs and it is above 1 ms, it is set to 1
// for as long as the port is open and put back at close.
#pragma once

#include <mutex>
#include <string>

namespace line {

struct TLatencyState {
    bool Present = false;  // the driver has a latency_timer (ftdi_sio)
    int Value = -1;        // milliseconds in force
    int Original = -1;     // what it was before the port was opened
    bool Changed = false;  // set to 1 here; put back at Restore
    bool Writable = false; // false: only a udev rule (see the README) can lower it
    std::string Error;     // why it could not be read or set
};

// <sysRoot>/class/tty/<node>/device/latency_timer for the device at devicePath (links such
// as /dev/serial/by-id/... resolved to the node).
std::string LatencyTimerFile(const std::string& sysRoot, const std::string& devicePath);

class TLatencyTimer {
public:
    explicit TLatencyTimer(std::string sysRoot = "/sys") : FRoot(std::move(sysRoot)) {}
    TLatencyTimer(const TLatencyTimer&) = delete;
    TLatencyTimer& operator=(const TLatencyTimer&) = delete;
    ~TLatencyTimer() { Restore(); }

    // After the port's open: reads the timer and lowers it to 1 ms where it can.
    TLatencyState Apply(const std::string& devicePath);
    // Before the port's close: puts back what Apply changed (once).
    void Restore();
    TLatencyState State() const;

private:
    std::string FRoot;
    mutable std::mutex FLock; // the window reads the state while the watcher reopens
    std::string FFile;
    TLatencyState FState;
};

// What a line does about latency: the driver's low-latency mode (it hands on received bytes
// at once) and the adapter's timer.
struct TLineLatency {
    bool LowLatency = false;
    TLatencyState Timer;
};

} // namespace line
