// The line monitor of the service: the recorder between the file service and the line, the
// trace file of the [Monitor] settings, the tray icon's tip, and what can be said about a
// device that cannot be had. A window that shows it ("通信モニタ") attaches as its view.
#pragma once

#include "app/service/EventLoop.h"
#include "app/service/MonitorView.h"
#include "app/service/SettingsTable.h"
#include "host/ProfileFile.h"
#include "line/ports/SerialPortList.h"
#include "monitor/LineRecorder.h"
#include "monitor/OpenFileActivity.h"
#include "monitor/RecordingOwner.h"
#include "protocol/DriveAccess.h"
#include "protocol/FileService.h"
#include "serial/Comm.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TLineMonitor : public TMonitorSource {
public:
    using TPortListFactory = std::function<std::unique_ptr<line::TSerialPortList>()>;
    // owner: the window that owns the file service; comm: its serial component; access: how
    // the window reads the drives (their aliases) without meeting a command; drives: those the
    // file service lends; loop: the main thread's, where the device lists' changes are taken.
    // makePorts makes the device lists (the system's by default).
    TLineMonitor(protocol::TFileServiceOwner& owner, TComm& comm, protocol::TDriveAccess& access,
                 const TDriveSet& drives, TEventLoop& loop,
                 TPortListFactory makePorts = line::MakeSystemPortList);
    TLineMonitor(const TLineMonitor&) = delete;
    TLineMonitor& operator=(const TLineMonitor&) = delete;
    ~TLineMonitor() override;

    // What the file service talks to: the owner with the recording line in between.
    protocol::TFileServiceOwner& Owner() { return FRecording; }
    // Recorder().SetTraceFile(path) is the one setter of the trace file (a command line's
    // after FormCreate: the settings file's TraceFile is read there).
    monitor::TLineRecorder& Recorder() override { return FRecorder; }
    // The pocket computer's open files and what moved through them (any thread).
    const monitor::TOpenFileActivity& OpenFiles() const { return FOpenFiles; }
    // The recorder hears what the service does from here on.
    void Listen(protocol::TFileService& service);

    // The [Monitor] keys and the names' code page as read. A trace file that cannot be
    // opened is reported on standard error; serving goes on without it. traceFile, when
    // given, is the trace file for this run in place of the key (qevw --trace); headless,
    // Open shows no window.
    void TakeSettings(const service::TMonitorSettings& settings, const std::string& traceFile = {},
                      bool headless = false);
    // The trace file LoadSettings was given (the key's or the command line's), even one that
    // could not be opened; empty for none.
    const std::string& TraceFileName() const { return FTraceName; }
    // Open now, or asked to open where there is no window: [Monitor] Open at close.
    bool OpenNow() const;

    // The window that shows the monitor; nullptr: none (a run without a window has none).
    void SetView(TMonitorView* view) { FView = view; }
    // Shows the window (brought to the front when it is open already), if there is one.
    void ShowMonitor();
    // Closes the window if there is one.
    void CloseMonitor();

    std::string LineInfo() const override;
    std::string DriveInfo() override;

    // The tray icon's tip: the port, its state and speed, the last command and the device
    // or network address, cut to capacity bytes (whole characters).
    std::string TrayTip(std::size_t capacity) const;
    // The line's last error as the error box told it, shown with the line until the port
    // opens (any thread).
    void NoteLineError(const std::string& text);

    // Which program holds or took a device, for the serial component (any thread).
    TDeviceAdvice Advice(const std::string& path, int error);
    // The line's latency mode and timer in the user's language, for the window.
    static std::string LatencyText(const line::TLineLatency& latency);
    // A device list of its own for the settings dialog: each list hears of every plugging,
    // whoever else listens.
    line::TSerialPortList& DialogPorts() { return *FDialogPorts; }

private:
    void TakeDevices();

    TComm& FComm;
    protocol::TDriveAccess& FAccess;
    mutable std::mutex FErrorLock;
    std::string FLineError;
    const TDriveSet& FDrives;
    std::mutex FAliasLock; // the reading may run on the watcher, after a command
    std::string FAliasText;
    std::atomic<bool> FAliasAsked{false};
    std::chrono::steady_clock::time_point FAliasTime{};
    monitor::TLineRecorder FRecorder;
    monitor::TOpenFileActivity FOpenFiles;
    monitor::TRecordingOwner FRecording;
    TMonitorView* FView = nullptr;
    std::unique_ptr<line::TSerialPortList> FPorts;
    std::unique_ptr<line::TSerialPortList> FDialogPorts;
    std::unique_ptr<TLoopWatch> FPortsWatch;
    std::string FTraceName;
    bool FOpenHeadless = false; // asked to open, but no window: the key stays as it is

    // Every device seen since start, by its stable name and its node, with when it came.
    struct TSeen {
        line::TSerialPortInfo Info;
        std::chrono::steady_clock::time_point Appeared;
    };
    mutable std::mutex FSeenLock; // the watcher asks on a loss
    std::map<std::string, TSeen> FSeen;
};
