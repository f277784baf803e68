// The main window: the three drives' directories, the buttons that change them and the
// serial settings, the status bar, and the tray icon it can hide into. It shows a line
// service, which runs the file service with or without it.
#pragma once

#include "app/desktop/MonitorWindow.h"
#include "app/desktop/TrayIcon.h"
#include "app/service/LineMonitor.h"
#include "app/service/LineService.h"
#include "drives/DriveContext.h"
#include "protocol/DriveAccess.h"
#include "serial/Comm.h"
#include "vcl/Controls.h"
#include "vcl/Menus.h"

#include <QCoreApplication>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <string>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class TTrayWatch;
class QToolButton;
class TSetCom;
class TForm2;
class TQtApplication;
class QTimer;
class TInstanceLock;

class TForm1 : public QWidget, public vcl::TForm, private TServiceView {
    Q_DECLARE_TR_FUNCTIONS(TForm1)

public:
    // service: what the window shows, which outlives it.
    explicit TForm1(TLineService& service);
    ~TForm1() override;

    // The application's errors become tray notices while this window is hidden in the tray
    // (a box popping up from nowhere interrupts); a shown window keeps the box. Until the
    // window is destroyed.
    void RouteNotices(TQtApplication& application);
    // The notice for an error's message, when the window is hidden in the tray: true when
    // the tray showed it.
    bool NoticeWhileHidden(const std::string& message);

    // The dialogs are created after this window and handed in before the loop runs.
    void SetDialogs(TSetCom* setCom, TForm2* chooser);
    // The program's hold on its settings file, which outlives the window, handed in before
    // FormCreate: the other programs it sees running are counted for the tray icon's tip.
    void SetInstanceLock(const TInstanceLock* lock) { FInstance = lock; }

    void LoadSettings() { FService.LoadSettings(); }

    // Any thread; never waits for the window. The window shows the latest of each.
    void SetLineStatus(protocol::TLineStatus status) { FService.SetLineStatus(status); }
    void SetCommandStatus(protocol::TCommandStatus status) { FService.SetCommandStatus(status); }
    void SetDirectoryText(int drive, const char* text) { FService.SetDirectoryText(drive, text); }

    // SIGINT and SIGTERM: the close of the window, which then never asks. A settings file
    // that cannot be written is told on standard error and the program ends all the same.
    void CloseOnSignal() { FService.CloseOnSignal(); }
    // True once the close has written the settings file (the exit status tells it).
    bool SettingsWritten() const { return FService.SettingsWritten(); }
    // Asked when the close cannot write the settings file: true ends without saving, false
    // tries again. By default a box asks the user.
    std::function<bool(const std::string& error)> AskEndUnsaved;
    // Asked when the window is closed during a block transfer, or while the pocket computer
    // has a file open that it read or wrote: true closes all the same. question: what the
    // box asks. By default a box asks the user; a signal never asks.
    std::function<bool(const std::string& question)> AskCloseDuringTransfer;
    // What closing now would cut short, as the close asks it; empty when nothing would.
    std::string CloseQuestion();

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

    const std::string& StartupDirText() const { return FService.StartupDirText(); }
    const std::string& LoadedDir(int i) const { return FService.LoadedDir(i); }
    protocol::TDriveAccess& DriveAccess() { return FService.DriveAccess(); }
    TLineMonitor& LineMonitor() { return FService.LineMonitor(); }
    TMonitorWindow& MonitorWindow() { return FMonitorWindow; }
    void MonitorClick(); // 通信モニタ

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What the service tells the window.
    void ShowLineStatus(protocol::TLineStatus status) override;
    void ShowCommandStatus(protocol::TCommandStatus status) override;
    void ShowDirectory(int drive, const std::string& text) override;
    void ShowLineState() override { UpdateTip(); }
    void ShowError(const std::exception& e) override;
    bool AskEndWithoutSaving(const std::string& error) override;
    void EndRequested() override;

    void BuildControls();
    // A drive row whose directory does not exist says so, in its colour and its tip.
    void ShowMissing(int drive);
    void BuildMenu();
    void TrayChanged(bool available);
    // The tray icon's tip: the line's state and the last command; the settings directory
    // first while other instances run, whose icons look the same.
    void UpdateTip();
    void LookForOtherInstances();
    bool AskEndUnsavedBox(const std::string& error);
    bool AskCloseDuringTransferBox(const std::string& question);

    TLineService& FService;
    TSetCom* FSetCom = nullptr;
    TForm2* FChooser = nullptr;
    QWidget* FAskBox = nullptr;
    TTrayWatch* FTrayWatch = nullptr;
    TQtApplication* FNoticeApplication = nullptr;
    const TInstanceLock* FInstance = nullptr; // none: no other program is ever seen
    int FOtherInstances = 0;                  // as last looked
    QTimer* FLookAgain = nullptr; // while others run: one killed leaves its record behind
    TMonitorWindow FMonitorWindow;
};
