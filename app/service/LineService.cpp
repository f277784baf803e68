#include "app/service/LineService.h"

#include "app/service/ErrorText.h"
#include "app/service/InstanceStart.h"
#include "app/service/JournalLines.h"
#include "app/service/MainThread.h"
#include "app/service/ServiceTexts.h"
#include "drives/DriveContext.h"
#include "host/HostFiles.h"
#include "host/IniFiles.h"
#include "host/ProfileFile.h"
#include "line/LineDevice.h"
#include "line/NetAddress.h"
#include "line/ports/PortDiagnosis.h"
#include "line/ports/UdevIdentity.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A message for the user: standard error, one line, with its priority for the journal.
// Standard output is the file service's record alone.
void Tell(EPriority priority, const std::string& text) {
    WriteMessage(stderr, priority, vcl::OneLine(text));
}

// The whole start-up directory, however long; empty when it cannot be read.
std::string CurrentDirectory() {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr)
        return "";
    std::string dir(cwd);
    std::free(cwd);
    return dir;
}

// A drive's first directory: the start-up directory, or where that does not fit the drive's
// field, the nearest directory above it that does.
std::string FittingDirectory(std::string dir) {
    while (dir.size() >= PathCapacity) {
        const std::size_t slash = dir.rfind('/', PathCapacity - 1);
        dir.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
    }
    return dir;
}

} // namespace

// The service's port, which runs OnLost when its device is lost; the error the loss raises
// and the reopening are told on standard error, so a service's log tells when the adapter
// went and when it came back.
class TWatchedComm : public TComm {
public:
    using TComm::TComm;
    ~TWatchedComm() override { Close(); } // the watcher calls DoCommLost until then
    // "COM1 (/dev/ttyUSB0)": what the port opens now.
    void NamePort() {
        const std::string path = DevicePath();
        std::lock_guard<std::mutex> lock(FNameLock);
        FName =
            "COM" + std::to_string(Port()) + " (" + (path.empty() ? NoDeviceText() : path) + ")";
    }
    std::string Name() const {
        std::lock_guard<std::mutex> lock(FNameLock);
        return FName;
    }

protected:
    // The loss itself is the error the central handler tells.
    void DoCommLost() override {
        TComm::DoCommLost();
        if (OnLost)
            OnLost();
    }

public:
    std::function<void()> OnLost; // on the watcher, after the loss was told

private:
    mutable std::mutex FNameLock; // the watcher reads the name while the main thread may set it
    std::string FName;
};

TLineService::TLineService(TDriveSet& drives, TEventLoop& loop)
    : FLoop(loop), FComm(std::make_unique<TWatchedComm>(nullptr)), FDrives(drives), FLine(*FComm),
      FMonitor(std::make_unique<TLineMonitor>(*this, *FComm, FAccess, FDrives, loop)),
      FService(FMonitor->Owner(), FAccess, FDrives), FMainThread(std::this_thread::get_id()) {
    FMonitor->Listen(FService);
    FComm->SetFlowControls({});
    FComm->SetReceiveNotifySize(1024);
    FComm->SetEventMask({evRxchar});
    FComm->SetOnCommReceive([this](vcl::TObject* Sender, std::uint16_t Size) {
        FService.CommCommReceive(Sender, Size);
    });
    FComm->SetOnCommRestored([this](vcl::TObject*) {
        Tell(EPriority::Notice, PortReopenedText(FComm->Name()));
        PostHere([this] { TellLineState(); });
    });
    FComm->OnLost = [this] { PostHere([this] { TellLineState(); }); };
    FReopen = FLoop.MakeTimer([this] { OpenComm(false); });
    FFlushLater = FLoop.MakeTimer([this] { FlushTexts(); });
}

void TLineService::PostHere(std::function<void()> fn) {
    FLoop.Post([alive = std::weak_ptr<const bool>(FAlive), fn = std::move(fn)] {
        if (!alive.expired())
            fn();
    });
}

TLineService::~TLineService() {
    FComm->Close(); // the watcher must not outlive the service it reports to
}

TComm* TLineService::Comm() const {
    return FComm.get();
}

std::string TLineService::SettingsFileName() const {
    if (!FRun.SettingsFile.empty())
        return FRun.SettingsFile;
    // The root is the one directory whose text already ends in the separator.
    if (!StartupDir.empty() && StartupDir.back() == '/')
        return StartupDir + "QevW.Ini";
    return StartupDir + "/QevW.Ini";
}

void TLineService::RememberDevice(int port, const std::string& device) {
    // The one key of [Devices] qevw writes: the device the dialog's OK chose for a port.
    const std::string file = SettingsFileName();
    const std::string key = service::DeviceKey(port);
    if (!host::WritePrivateProfileString(service::DevicesSection(), key.c_str(),
                                         device.empty() ? nullptr : device.c_str(), file)) {
        host::EIniFileException e(file + " に書き込めません");
        e.FileName = file;
        e.SystemError = errno;
        throw e;
    }
    std::lock_guard<std::mutex> lock(FDevicesLock);
    FDeviceChoices[port] = device;
}

void TLineService::Start() {
    StartupDir = CurrentDirectory();
    struct stat st {};
    const bool firstStart = !FRun.SettingsFile.empty() &&
                            ::lstat(FRun.SettingsFile.c_str(), &st) != 0 && errno == ENOENT;
    if (!FRun.NotLent.empty())
        Tell(EPriority::Notice, NotLentText(FRun.NotLent, StartupDir, FRun.DriveDefault));
    LoadSettings();
    const std::string iniName = SettingsFileName();
    // Ours, not the pocket computer's: a drive in the start-up directory must not let it
    // rewrite the settings (drives, trace file) for the next start.
    FService.SetOwnFiles({iniName, FMonitor->TraceFileName()});
    host::RemoveProfileLeftovers(iniName);
    FComm->SetDeviceMap([this, override = FRun.Port, overridden = static_cast<int>(FComm->Port())](
                            int port) -> std::optional<std::string> {
        if (!override.empty() && port == overridden)
            return override;
        // The file as read at start-up, with what the settings dialog wrote since.
        std::lock_guard<std::mutex> lock(FDevicesLock);
        if (const auto chosen = FDeviceChoices.find(port); chosen != FDeviceChoices.end())
            return chosen->second.empty() ? std::nullopt : std::optional(chosen->second);
        return service::DeviceSetting(*FStartSettings, port);
    });
    // Anyone who can reach a network line's port can speak to us through it: while the line
    // is one, the drives stay in their trees whatever [Drives] Confine says. Each open (at
    // start and from the settings dialog) makes its device here, before the service runs.
    FComm->SetDeviceFactory([this](const std::string& path) {
        const bool network = line::IsNetworkLineName(path);
        if (network && !ConfineSetting && !FDrives.options.confined) {
            Tell(EPriority::Notice, ConfinedText(path));
        }
        FDrives.options.confined = ConfineSetting || network;
        // udev knows an adapter by its serial number: a reopen takes back that adapter only.
        return line::MakeLineDevice(path, line::UdevDeviceIdentity);
    });
    for (int i = 0; i < DriveCount; ++i) {
        DriveContext* context = FDrives[i];
        std::snprintf(context->path, sizeof context->path, "%s",
                      FittingDirectory(StartupDir).c_str());
        if (GetAllocFailed(context) == 1)
            SetLineStatus(protocol::TLineStatus::OutOfMemory);
        SetDirectoryText(i, LoadedDirs[static_cast<size_t>(i)].c_str());
        SetDriveDirectory(context, ShownDirectory(i).c_str());
        RescanDrive(context, FService.OwnFiles());
    }
    if (firstStart)
        WriteFirstSettings();
    TellLent();
    // A port that cannot be opened is reported; it is tried again until it opens.
    OpenComm(true);
    FEdits.Remember(Settings(), *FStartSettings);
    if (FNotifier != nullptr)
        FNotifier->Ready(StatusText());
}

// A service's settings file is there to be edited from the first start on: it is written
// with what the service holds now (the defaults, the drives in their default directory). One
// that cannot be written is told; the service runs all the same, and the close tries again.
void TLineService::WriteFirstSettings() {
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        vcl::Application->HandleException(nullptr, e);
    }
}

void TLineService::TellLent() {
    std::array<std::string, 3> lent;
    for (int i = 0; i < DriveCount; ++i) {
        const auto at = static_cast<std::size_t>(i);
        lent[at] = GetPath(FDrives[i]);
        std::error_code ec;
        FMissing[at] = !std::filesystem::is_directory(ShownDirectory(i), ec);
        if (FMissing[at])
            Tell(EPriority::Warning, MissingDriveText(i, ShownDirectory(i), lent[at]));
    }
    Tell(EPriority::Info, LentText(lent));
}

// A device that is not there yet (an adapter plugged in later) is tried about once a
// second until it opens; only the first failure is shown.
bool TLineService::OpenComm(bool report) {
    if (FClosing || FComm->Active()) {
        FReopen->Stop();
        return FComm->Active();
    }
    FComm->NamePort();
    try {
        FComm->Open();
    } catch (const std::exception& e) {
        // Another qevw serves the port: it stays until that one ends, which waiting for
        // ever would not tell; so the start ends, unless asked to wait.
        if (const auto* open = dynamic_cast<const ECommOpenError*>(&e);
            report && !FRun.WaitForPort && open != nullptr &&
            open->Failure.Kind == line::TLineErrorKind::Busy &&
            !QevwAmong(line::FindHolders(open->Path)).empty())
            throw vcl::Exception(UserErrorText(e) + "\n" + PortServedEndText());
        if (report) {
            // Told once, by the error's own text (which says it is tried again).
            FMonitor->NoteLineError(UserErrorText(e));
            if (FView != nullptr)
                FView->ShowError(e);
            else
                vcl::Application->HandleException(nullptr, e);
        }
        TellLineState();
        FReopen->Start(ReopenInterval);
        return false;
    }
    FReopen->Stop();
    TellOpened();
    return true;
}

void TLineService::TellOpened() {
    Tell(EPriority::Info, PortOpenedText(FComm->Name()));
    FMonitor->NoteLineError("");
    TellLineState();
}

void TLineService::TellLineState() {
    if (FView != nullptr)
        FView->ShowLineState();
    if (FNotifier != nullptr)
        FNotifier->LineState(StatusText());
}

// The line as the tray icon's tip tells it, in one line; while the port is not open, that it
// is tried again (why is on the lines of standard error).
std::string TLineService::StatusText() const {
    const std::string text = vcl::OneLine(FMonitor->TrayTip(StatusBytes));
    return FComm->Handle() < 0 ? RetryingStatusText(text) : text;
}

void TLineService::PauseReopen() {
    FReopen->Stop();
}

void TLineService::SettingsDialogClosed(bool accepted) {
    if (accepted && FComm->Active()) {
        FComm->NamePort();
        TellOpened();
    } else if (!FComm->Active()) {
        FReopen->Start(
            ReopenInterval); // the dialog's port failed, or the start-up one is still missing
    }
}

void TLineService::LoadSettings() {
    SetCommandStatus({protocol::TCommandState::ReadingSettings});
    // The one read of the file until the close (main's, when it read it for the language).
    if (!FStartSettings)
        FStartSettings = std::make_unique<const host::TIniFile>(SettingsFileName());
    const host::TIniFile& ini = *FStartSettings;
    if (const int error = ini.ReadErrorCode(); error != 0) {
        WriteMessage(stderr, EPriority::Error,
                     vcl::OneLine(SettingsReadErrorText(ini.FileName(), error)));
    }
    service::TSettingsPlace place = SettingsPlace();
    service::LoadSettings(ini, place);
    FDrives.RememberAliases();
    FMonitor->TakeSettings(FMonitorSettings, FRun.Trace, FRun.Headless);
    SetCommandStatus({protocol::TCommandState::Idle});
}

service::TSettingsPlace TLineService::SettingsPlace() {
    return {*FComm,
            FDrives,
            LoadedDirs,
            FRun.DriveDefault.empty() ? StartupDir : FRun.DriveDefault,
            ConfineSetting,
            FStopBitsKey,
            FMonitorSettings,
            [this](int drive) { return ShownDirectory(drive); },
            [this] { return FMonitor->OpenNow(); }};
}

std::vector<host::TProfileEntry> TLineService::Settings() {
    return service::SettingsEntries(SettingsPlace());
}

void TLineService::SaveSettings() {
    SetCommandStatus({protocol::TCommandState::WritingSettings});
    // One read of the file as it is now, and one replacement with every key: a kill in the
    // middle leaves the old file or the new.
    host::TIniFile file(SettingsFileName());
    std::vector<host::TProfileEntry> entries = Settings();
    const std::vector<std::string> kept = FEdits.KeepEdits(entries, file);
    if (!kept.empty()) {
        std::string names;
        for (const std::string& k : kept)
            names += (names.empty() ? "" : ", ") + k;
        const std::string name = SettingsFileName();
        Tell(EPriority::Notice, KeptEditsText(name.substr(name.rfind('/') + 1), names));
    }
    file.WriteEntries(entries);
    SetCommandStatus({protocol::TCommandState::Idle});
}

void TLineService::SetLineStatus(protocol::TLineStatus status) {
    if (std::this_thread::get_id() == FMainThread) {
        FLinePending.Take(); // older than this one
        if (FView != nullptr)
            FView->ShowLineStatus(status);
        return;
    }
    FLinePending.Put(status);
    PostFlush();
}

void TLineService::SetCommandStatus(protocol::TCommandStatus status) {
    if (std::this_thread::get_id() == FMainThread) {
        FCommandPending.Take(); // older than this one
        if (FView != nullptr)
            FView->ShowCommandStatus(status);
        return;
    }
    FCommandPending.Put(status);
    PostFlush();
}

void TLineService::SetDirectoryText(int drive, const char* text) {
    if (drive < 0 || drive > 2)
        return;
    if (std::this_thread::get_id() == FMainThread) {
        {
            std::lock_guard<std::mutex> lock(FTextLock);
            FDirDirty &= ~(1u << drive);
        }
        ShowDirectoryNow(drive, text);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(FTextLock);
        FDirText[static_cast<size_t>(drive)] = text;
        FDirDirty |= 1u << drive;
    }
    PostFlush();
}

void TLineService::ShowDirectoryNow(int drive, const std::string& text) {
    FShownDir[static_cast<size_t>(drive)] = text;
    std::error_code ec;
    FMissing[static_cast<size_t>(drive)] = !std::filesystem::is_directory(text, ec);
    if (FView != nullptr)
        FView->ShowDirectory(drive, text);
}

// One hand-over is posted for however many texts arrive before the main thread takes them;
// at full speed that is a load of one flag per text.
void TLineService::PostFlush() {
    if (FFlushPosted.load() || FFlushPosted.exchange(true))
        return;
    PostHere([this] { FlushTexts(); });
}

void TLineService::FlushTexts() {
    // The eye needs no more than a few dozen updates a second; a transfer sets two texts
    // per byte. Later texts wait for the next update, with no further hand-over posted.
    const auto now = std::chrono::steady_clock::now();
    if (const auto since = now - FLastFlush; since < FlushInterval) {
        FFlushLater->Start(
            std::chrono::duration_cast<std::chrono::milliseconds>(FlushInterval - since) +
                std::chrono::milliseconds(1),
            TLoopTimer::TMode::Once);
        return;
    }
    FLastFlush = now;
    TakeTexts();
}

void TLineService::TakeTexts() {
    FFlushPosted.store(false); // before taking: a text set from now on posts again
    const std::optional<protocol::TLineStatus> line = FLinePending.Take();
    const std::optional<protocol::TCommandStatus> command = FCommandPending.Take();
    if (FView != nullptr && line)
        FView->ShowLineStatus(*line);
    if (FView != nullptr && command)
        FView->ShowCommandStatus(*command);
    std::array<std::string, 3> dirs;
    unsigned dirty;
    {
        std::lock_guard<std::mutex> lock(FTextLock);
        dirs = FDirText;
        dirty = FDirDirty;
        FDirDirty = 0;
    }
    for (size_t i = 0; i < 3; ++i)
        if ((dirty & (1u << i)) != 0)
            ShowDirectoryNow(static_cast<int>(i), dirs[i]);
    TellLineState(); // the last command, once it has ended
}

void TLineService::ChangeDrive(int drive) {
    DriveContext* context = FDrives[drive];
    const std::string text = ShownDirectory(drive);
    // Runs now, or right after the command that holds the drive (or the drive a leading
    // "A:".."C:" names): the main thread never waits.
    FAccess.ChangeDrives(protocol::TDriveAccess::DrivesForDirectoryText(drive, text.c_str()),
                         [this, context, text] {
                             SetDriveDirectory(context, text.c_str());
                             RescanDrive(context, FService.OwnFiles());
                         });
}

void TLineService::CloseOnSignal() {
    FEndRequested = true;
    if (FView != nullptr) {
        FView->EndRequested();
        return;
    }
    if (!FClosing && !FClosed)
        Close();
}

void TLineService::Close() {
    FClosing = true;
    if (FNotifier != nullptr)
        FNotifier->Stopping();
    CloseCommResponsive();
    // What the watcher set last is what the displays show, and what is saved.
    TakeTexts();
    CloseOpenFiles();
    SaveAtClose();
    FClosed = true;
    FMonitor->CloseMonitor(); // after the settings, which remember whether it was open
    FLoop.Quit();
}

void TLineService::CloseCommResponsive() {
    // The watcher ends within milliseconds once its command is abandoned, but a host file
    // call may keep it longer: meanwhile the main loop goes on. Only the join waits on
    // another thread; the port itself is closed here, so the loop's timers never see it
    // half closed.
    FComm->StopWatcher();
    if (vcl::TThread* watcher = FComm->Watcher(); watcher != nullptr && !watcher->Finished()) {
        std::atomic<bool> joined{false};
        std::thread joiner([this, watcher, &joined] {
            watcher->WaitFor();
            joined = true;
            FLoop.Post([] {}); // wakes the loop to see it
        });
        FLoop.RunUntil([&joined] { return joined.load(); });
        joiner.join();
    }
    FComm->Close();
}

void TLineService::CloseOpenFiles() {
    for (OpenFileSlot& slot : FOpenFileTable.Slot) {
        if (slot.hostFile < 0)
            continue;
        if (slot.accessMode != 1)
            host::FileSync(slot.hostFile);
        host::FileClose(slot.hostFile);
        slot.hostFile = -1;
    }
}

// A settings file that cannot be written does not hold the program: the user may try
// again or end without saving, a signal ends at once, and without a window nobody is asked.
// What could not be written goes to standard error in the file's own form.
void TLineService::SaveAtClose() {
    for (;;) {
        try {
            SaveSettings();
            FSettingsWritten = true;
            return;
        } catch (const std::exception& e) {
            // On standard error before any box asks, as every box's message is.
            const std::string error = UserErrorText(e);
            WriteMessage(stderr, EPriority::Error, vcl::OneLine(error));
            const bool end = FEndRequested || FView == nullptr || FView->AskEndWithoutSaving(error);
            if (!end)
                continue;
            WriteMessage(stderr, EPriority::Error, host::ProfileText(Settings()));
            return;
        }
    }
}
