// The file service as the program runs it, with a window or without: the port and its
// reopening, the file service and the line it answers on, the texts the watcher sets handed
// over to the main thread, the settings file, and the close (port, open files, settings).
// It builds no widget; a window that shows it attaches a view.
#pragma once

#include "app/service/EventLoop.h"
#include "app/service/LineMonitor.h"
#include "app/service/PendingValue.h"
#include "app/service/ServiceNotifier.h"
#include "app/service/SettingsEdits.h"
#include "app/service/SettingsTable.h"
#include "drives/DriveContext.h"
#include "host/IniFiles.h"
#include "host/ProfileFile.h"
#include "protocol/DriveAccess.h"
#include "protocol/FileService.h"
#include "protocol/OpenFileTable.h"
#include "serial/Comm.h"
#include "serial/CommLine.h"

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TWatchedComm;

// What a window that shows the service is told, always on the main thread.
class TServiceView {
public:
    virtual ~TServiceView() = default;
    virtual void ShowLineStatus(protocol::TLineStatus status) = 0;
    virtual void ShowCommandStatus(protocol::TCommandStatus status) = 0;
    virtual void ShowDirectory(int drive, const std::string& text) = 0;
    // The line's state or the last command changed (the tray icon's tip).
    virtual void ShowLineState() = 0;
    virtual void ShowError(const std::exception& e) = 0;
    // The close cannot write the settings file: true ends without saving.
    virtual bool AskEndWithoutSaving(const std::string& error) = 0;
    // A signal asks to end: the window closes without asking anything.
    virtual void EndRequested() = 0;
};

class TLineService : public protocol::TFileServiceOwner {
public:
    // drives: the drives the program lends, which outlive the service; loop: the main
    // thread's, which outlives it too.
    TLineService(TDriveSet& drives, TEventLoop& loop);
    TLineService(const TLineService&) = delete;
    TLineService& operator=(const TLineService&) = delete;
    ~TLineService() override;

    // From the command line, before Start: no window; the directory a drive gets when the
    // settings name none; the device of the configured port and the monitor's trace file for
    // this run only (empty: the settings' own); the settings file, made at start when it is
    // missing (empty: QevW.Ini in the start-up directory, made at close only).
    struct TRunOptions {
        bool Headless = false;
        std::string DriveDefault;
        std::string Port;
        std::string Trace;
        std::string NotLent; // the start directory not lent (see TStartDirectory)
        // A port another qevw serves at start: tried again each second, instead of the end.
        bool WaitForPort = false;
        std::string SettingsFile;
    };
    void SetRunOptions(TRunOptions options) { FRun = std::move(options); }
    const TRunOptions& RunOptions() const { return FRun; }
    // The settings file as read before the service was made (for the texts' language), so
    // that the start-up reads it once; without it Start reads it.
    void TakeStartSettings(std::unique_ptr<const host::TIniFile> file) {
        FStartSettings = std::move(file);
    }
    // nullptr: no window shows the service.
    void SetView(TServiceView* view) { FView = view; }
    // Who is told that the service is ready, how its line stands and that it closes (a
    // service manager); nullptr: nobody.
    void SetNotifier(TServiceNotifier* notifier) { FNotifier = notifier; }

    // Reads the settings, sets the drives up and opens the port.
    void Start();
    void LoadSettings();
    void SaveSettings();
    // What SaveSettings writes, key by key.
    std::vector<host::TProfileEntry> Settings();
    std::string SettingsFileName() const;

    // Any thread; never waits for the main thread. The view shows the latest of each.
    void SetLineStatus(protocol::TLineStatus status) override;
    void SetCommandStatus(protocol::TCommandStatus status) override;
    void SetDirectoryText(int drive, const char* text) override;
    protocol::TLine& Line() override { return FLine; }
    OpenFileTable& FileTable() override { return FOpenFileTable; }
    // A drive's directory text as last handed over (main thread).
    const std::string& ShownDirectory(int drive) const {
        return FShownDir[static_cast<size_t>(drive)];
    }
    // The drive's shown directory does not exist (at start-up it then lends the start-up
    // directory); told again with every text the display takes.
    bool DirectoryMissing(int drive) const { return FMissing[static_cast<size_t>(drive)]; }
    // The drive takes its shown directory, now or right after the command that holds it.
    void ChangeDrive(int drive);

    // The settings dialog opens and closes the port itself: no reopening meanwhile.
    void PauseReopen();
    void SettingsDialogClosed(bool accepted);
    // The dialog's choice of device for a port, written to [Devices] and used from now on.
    void RememberDevice(int port, const std::string& device);
    // Closes the port while the main loop goes on taking the watcher's texts, with user
    // input held back.
    void CloseCommResponsive();

    // The close: port, the pocket computer's open files, the settings file; then the loop
    // ends.
    void Close();
    // SIGINT and SIGTERM: the close, which then never asks. A settings file that cannot be
    // written is told on standard error and the program ends all the same.
    void CloseOnSignal();
    bool Closing() const { return FClosing; }
    bool Closed() const { return FClosed; }
    bool EndRequested() const { return FEndRequested; }
    // True once the close has written the settings file (the exit status tells it).
    bool SettingsWritten() const { return FSettingsWritten; }

    TComm* Comm() const;
    TDriveSet& Drives() { return FDrives; }
    const std::string& StartupDirText() const { return StartupDir; }
    const std::string& LoadedDir(int i) const { return LoadedDirs[static_cast<size_t>(i)]; }
    protocol::TDriveAccess& DriveAccess() { return FAccess; }
    TLineMonitor& LineMonitor() { return *FMonitor; }

private:
    // Runs fn on the main thread, later, unless the service is gone by then.
    void PostHere(std::function<void()> fn);
    void PostFlush();
    void FlushTexts();
    void TakeTexts(); // every pending text, now
    void ShowDirectoryNow(int drive, const std::string& text);
    void CloseOpenFiles();
    bool OpenComm(bool report);
    void TellOpened();
    void TellLent(); // which directories are lent, and those missing
    void TellLineState();
    std::string StatusText() const;
    void SaveAtClose();
    void WriteFirstSettings();
    // Where the settings table's rows put the values read and find those written.
    service::TSettingsPlace SettingsPlace();

    TEventLoop& FLoop;
    // Posted work checks it on the main thread, where the service is destroyed.
    std::shared_ptr<const bool> FAlive = std::make_shared<const bool>(true);
    OpenFileTable FOpenFileTable;
    std::string StartupDir;
    bool ConfineSetting = false; // [Drives] Confine; a network line confines the drives anyway
    bool FStopBitsKey = false;   // [Comm] StopBits was in the file
    TRunOptions FRun;
    TSettingsEdits FEdits;                      // keys the user edits in the file while we run
    service::TMonitorSettings FMonitorSettings; // the [Monitor] keys as read
    std::unique_ptr<const host::TIniFile> FStartSettings; // the file as read at start-up
    std::mutex FDevicesLock; // the watcher asks for a device when it opens the port again
    std::map<int, std::string> FDeviceChoices; // [Devices] COMn as the dialog wrote them
    std::array<std::string, 3> LoadedDirs;
    std::array<std::string, 3> FShownDir; // what the drives' displays show
    std::array<bool, 3> FMissing{};       // the shown directories that do not exist

    std::unique_ptr<TWatchedComm> FComm;
    TDriveSet& FDrives;
    protocol::TDriveAccess FAccess;
    serial::TCommLine FLine;
    std::unique_ptr<TLineMonitor> FMonitor; // between the file service and its line
    protocol::TFileService FService;
    TServiceView* FView = nullptr;
    TServiceNotifier* FNotifier = nullptr;
    static constexpr std::size_t StatusBytes = 400; // a status line, whole characters

    // States and texts handed over from the watcher, taken on the main thread.
    std::thread::id FMainThread;
    TPendingValue<protocol::TLineStatus> FLinePending;
    TPendingValue<protocol::TCommandStatus> FCommandPending;
    std::mutex FTextLock; // directory texts only: they are copied
    std::array<std::string, 3> FDirText;
    unsigned FDirDirty = 0;
    std::atomic<bool> FFlushPosted{false};
    static constexpr std::chrono::milliseconds FlushInterval{25};
    static constexpr std::chrono::milliseconds ReopenInterval{1000};
    std::chrono::steady_clock::time_point FLastFlush{};
    bool FClosing = false; // the close is under way: nothing starts another
    bool FClosed = false;
    bool FEndRequested = false; // by a signal: the close asks nothing
    bool FSettingsWritten = false;
    std::unique_ptr<TLoopTimer> FReopen;
    std::unique_ptr<TLoopTimer> FFlushLater; // the texts that came too soon after the last
};
