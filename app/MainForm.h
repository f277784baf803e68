// The main window: the three drives' directories, the buttons that change them and the
// serial settings, the status bar, and the tray icon it can hide into. It owns the serial
// component whose receive event runs the whole file service.
#pragma once

#include "app/LineMonitor.h"
#include "app/SettingsEdits.h"
#include "app/SettingsTable.h"
#include "app/TrayIcon.h"
#include "drives/DriveContext.h"
#include "host/IniFiles.h"
#include "host/ProfileFile.h"
#include "protocol/CommLine.h"
#include "protocol/DriveAccess.h"
#include "protocol/FileService.h"
#include "protocol/OpenFileTable.h"
#include "serial/Comm.h"
#include "vcl/Controls.h"
#include "vcl/Menus.h"

#include <QCoreApplication>
#include <QWidget>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TTrayWatch;
class QToolButton;
class TSetCom;
class TForm2;

class TForm1 : public QWidget, public vcl::TForm, public qevw::TFileServiceOwner {
    Q_DECLARE_TR_FUNCTIONS(TForm1)

public:
    // drives: the drives the program lends, which outlive the window.
    explicit TForm1(TDriveSet& drives);
    ~TForm1() override;

    // The dialogs are created after this window and handed in before the loop runs.
    void SetDialogs(TSetCom* setCom, TForm2* chooser);
    // From the command line, before FormCreate: no tray icon without a window; the directory
    // a drive gets when the settings name none; the device of the configured port and the
    // monitor's trace file for this run only (empty: the settings' own).
    struct TRunOptions {
        bool Headless = false;
        std::string DriveDefault;
        std::string Port;
        std::string Trace;
    };
    void SetRunOptions(TRunOptions options) { FRun = std::move(options); }
    // The settings file as read before the form was made (for the texts' language), so that
    // the start-up reads it once; without it FormCreate reads it.
    void TakeStartSettings(std::unique_ptr<const platform::TIniFile> file) {
        FStartSettings = std::move(file);
    }

    void LoadSettings();
    void SaveSettings();
    // What SaveSettings writes, key by key.
    std::vector<platform::TProfileEntry> Settings();
    std::string SettingsFileName() const;

    // Any thread; never waits for the window. The window shows the latest text of each.
    // Status texts are literals (they are passed on by address, twice for every line call).
    void SetStatusText(int panel, const char* text) override;
    void SetDirectoryText(int drive, const char* text) override;
    qevw::TLine& Line() override { return FLine; }
    OpenFileTable& FileTable() override { return FOpenFileTable; }

    // SIGINT and SIGTERM: the close of the window, which then never asks. A settings file
    // that cannot be written is told on standard error and the program ends all the same.
    void CloseOnSignal();
    // True once the close has written the settings file (the exit status tells it).
    bool SettingsWritten() const { return FSettingsWritten; }
    // Asked when the close cannot write the settings file: true ends without saving, false
    // tries again. By default a box asks the user.
    std::function<bool(const std::string& error)> AskEndUnsaved;
    // Asked when the window is closed during a block transfer: true closes all the same.
    // By default a box asks the user; a signal never asks.
    std::function<bool()> AskCloseDuringTransfer;

    // Handlers.
    void FormCreate();
    void SpeedButtonClick(int drive); // SpeedButton1Click .. SpeedButton3Click
    void ReapplyDrive(int drive);     // Enter in a directory display
    void BitBtn1Click();              // communication settings
    void BitBtn2Click();              // hide into the tray
    void DefSizeClick();              // restore
    void qevExitClick();

    TComm* Comm = nullptr;
    TTrayIcon* TrIco = nullptr;
    vcl::TPopupMenu* pm = nullptr;
    QLineEdit* Edit[3] = {};
    QToolButton* SpeedButton[3] = {};
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QLabel* Panel[4] = {};

    const std::string& StartupDirText() const { return StartupDir; }
    const std::string& LoadedDir(int i) const { return LoadedDirs[static_cast<size_t>(i)]; }
    qevw::TDriveAccess& DriveAccess() { return FAccess; }
    TLineMonitor& LineMonitor() { return *FMonitor; }
    void MonitorClick(); // 通信モニタ

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    void BuildMenu();
    void ChangeDrive(int drive);
    void PostFlush();
    void FlushTexts();
    void TakeTexts(); // every pending text, now
    // Closes the port while the window goes on painting and taking the watcher's texts,
    // with user input held back.
    void CloseCommResponsive();
    void CloseOpenFiles(); // the pocket computer's files, synced and closed
    bool OpenComm(bool report);
    void TrayChanged(bool available);
    void TellOpened();
    void UpdateTip(); // the tray icon's tip: the line's state and the last command
    void SaveAtClose();
    bool AskEndUnsavedBox(const std::string& error);
    // Where the settings table's rows put the values read and find those written.
    qevw::TSettingsPlace SettingsPlace();
    bool AskCloseDuringTransferBox();

    OpenFileTable FOpenFileTable;
    std::string StartupDir;
    bool ConfineSetting = false; // [Drives] Confine; a network line confines the drives anyway
    bool FStopBitsKey = false;   // [Comm] StopBits was in the file
    TRunOptions FRun;
    TSettingsEdits FEdits;                   // keys the user edits in the file while we run
    qevw::TMonitorSettings FMonitorSettings; // the [Monitor] keys as read
    std::unique_ptr<const platform::TIniFile> FStartSettings; // the file as read at start-up
    std::mutex FDevicesLock; // the watcher asks for a device when it opens the port again
    std::map<int, std::string> FDeviceChoices; // [Devices] COMn as the dialog wrote them
    std::array<std::string, 3> LoadedDirs;

    TDriveSet& FDrives;
    qevw::TDriveAccess FAccess;
    qevw::TCommLine FLine;
    std::unique_ptr<TLineMonitor> FMonitor; // between the file service and its line
    qevw::TFileService FService;
    TSetCom* FSetCom = nullptr;
    TForm2* FChooser = nullptr;

    // Texts handed over from the watcher, shown by the window thread.
    std::thread::id FWindowThread;
    std::array<std::atomic<const char*>, 4> FPanelPending{};
    std::mutex FTextLock; // directory texts only: they are copied
    std::array<std::string, 3> FDirText;
    unsigned FDirDirty = 0;
    std::atomic<bool> FFlushPosted{false};
    static constexpr std::chrono::milliseconds FlushInterval{25};
    std::chrono::steady_clock::time_point FLastFlush{};
    bool FClosing = false; // the close is under way: nothing starts another
    bool FClosed = false;
    bool FEndRequested = false; // by a signal: the close asks nothing
    bool FSettingsWritten = false;
    QWidget* FAskBox = nullptr;
    QTimer* FReopen = nullptr;
    TTrayWatch* FTrayWatch = nullptr;
};
