#include "app/MainForm.h"

#include "app/Chooser.h"
#include "app/ErrorText.h"
#include "app/NotifyShell_qt.h"
#include "app/Pictures.h"
#include "app/QtApplication.h"
#include "app/SetCom.h"
#include "app/TrayWatch.h"
#include "drives/DriveContext.h"
#include "host/HostFiles.h"
#include "host/IniFiles.h"
#include "host/ProfileFile.h"
#include "line/LineDevice.h"
#include "line/NetAddress.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

constexpr int MonitorShortCut = 0x4000 + 'M'; // Ctrl+M, in the main window too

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

// The window's port, which says on standard output when its device is lost: a service's
// log then tells when the adapter went and when it came back.
class TWatchedComm : public TComm {
public:
    using TComm::TComm;
    ~TWatchedComm() override { Close(); } // the watcher calls DoCommLost until then
    // "COM1 (/dev/ttyUSB0)": what the port opens now.
    void NamePort() {
        const std::string path = DevicePath();
        std::lock_guard<std::mutex> lock(FNameLock);
        FName = "COM" + std::to_string(Port()) + " (" +
                (path.empty() ? std::string("デバイスなし") : path) + ")";
    }
    std::string Name() const {
        std::lock_guard<std::mutex> lock(FNameLock);
        return FName;
    }

protected:
    void DoCommLost() override {
        std::printf("%s が失われました (入出力エラー ErrorCode = %u)。戻れば開き直します\n",
                    Name().c_str(), static_cast<unsigned>(platform::CE_IOE));
        std::fflush(stdout);
        TComm::DoCommLost();
        if (OnLost)
            OnLost();
    }

public:
    std::function<void()> OnLost; // on the watcher, after the loss was told

private:
    mutable std::mutex FNameLock; // the watcher reads the name while the window may set it
    std::string FName;
};

QIcon OwnIcon() {
    QPixmap picture;
    const std::string png = QevIconPng(32);
    picture.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<uint>(png.size()));
    return QIcon(picture);
}

} // namespace

TForm1::TForm1(TDriveSet& drives)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      vcl::TForm(nullptr), Comm(new TWatchedComm(this)), FDrives(drives), FLine(*Comm),
      FMonitor(std::make_unique<TLineMonitor>(*this, *Comm, FAccess, FDrives)),
      FService(FMonitor->Owner(), FAccess, FDrives), FWindowThread(std::this_thread::get_id()) {
    FMonitor->Listen(FService);
    Comm->SetFlowControls({});
    Comm->SetReceiveNotifySize(1024);
    Comm->SetEventMask({evRxchar});
    Comm->SetOnCommReceive([this](vcl::TObject* Sender, std::uint16_t Size) {
        FService.CommCommReceive(Sender, Size);
    });
    Comm->SetOnCommRestored([this](vcl::TObject*) {
        std::printf("%s を開き直しました\n", static_cast<TWatchedComm*>(Comm)->Name().c_str());
        std::fflush(stdout);
        PostToWindowThread(this, [this] { UpdateTip(); });
    });
    static_cast<TWatchedComm*>(Comm)->OnLost = [this] {
        PostToWindowThread(this, [this] { UpdateTip(); });
    };
    FReopen = new QTimer(this);
    FReopen->setInterval(1000);
    connect(FReopen, &QTimer::timeout, this, [this] { OpenComm(false); });
    BuildControls();
    BuildMenu();
    TrIco = new TTrayIcon(this);
    TrIco->Icon().LoadFromData(QevIconPng(22));
    TrIco->SetRBPopupMenu(pm);
    TrIco->SetAutoPopup(true);
    UpdateTip();
    TrIco->OnDblClick = [this](vcl::TObject*) { DefSizeClick(); };
}

TForm1::~TForm1() {
    Comm->Close(); // the watcher must not outlive the window it reports to
}

void TForm1::SetDialogs(TSetCom* setCom, TForm2* chooser) {
    FSetCom = setCom;
    if (FSetCom != nullptr)
        FSetCom->CloseComm = [this] { CloseCommResponsive(); };
    FChooser = chooser;
    if (FSetCom == nullptr)
        return;
    // The one key of [Devices] qevw writes: the device the dialog's OK chose for a port.
    FSetCom->SetDevices(FMonitor->DialogPorts(), [this](int port, const std::string& device) {
        const std::string file = SettingsFileName();
        const std::string key = qevw::DeviceKey(port);
        if (!platform::WritePrivateProfileString("Devices", key.c_str(),
                                                 device.empty() ? nullptr : device.c_str(), file)) {
            platform::EIniFileException e(file + " に書き込めません");
            e.FileName = file;
            e.SystemError = errno;
            throw e;
        }
        std::lock_guard<std::mutex> lock(FDevicesLock);
        FDeviceChoices[port] = device;
    });
}

void TForm1::BuildControls() {
    setWindowTitle("QEV for Win32");
    setWindowIcon(OwnIcon());
    setFixedSize(466, 136);
    for (int i = 0; i < 3; ++i) {
        Edit[i] = new QLineEdit(this);
        Edit[i]->setObjectName(QString("Edit%1").arg(i + 1));
        Edit[i]->setGeometry(10, 10 + 34 * i, 295, 23);
        Edit[i]->setReadOnly(true);
        Edit[i]->setFocusPolicy(Qt::ClickFocus); // not a tab stop
        QPalette pal = Edit[i]->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Midlight));
        Edit[i]->setPalette(pal);
        Edit[i]->installEventFilter(this);

        SpeedButton[i] = new QToolButton(this);
        SpeedButton[i]->setObjectName(QString("SpeedButton%1").arg(i + 1));
        SpeedButton[i]->setGeometry(i == 0 ? 312 : 310, 10 + 34 * i, i == 0 ? 21 : 23, 23);
        SpeedButton[i]->setToolTip(tr("ディレクトリ[%1:]").arg(QChar('A' + i)));
        SpeedButton[i]->setFocusPolicy(Qt::NoFocus); // Enter stays the form's default button's
        connect(SpeedButton[i], &QToolButton::clicked, this,
                [this, i] { Guarded([this, i] { SpeedButtonClick(i); }); });
    }
    const auto button = [this](const char* name, const char* caption, int top) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(name);
        b->setGeometry(360, top, 89, 25);
        return b;
    };
    BitBtn1 = button("BitBtn1", "Option(&S)", 24);
    BitBtn2 = button("BitBtn2", "OK(&K)", 56);
    BitBtn3 = button("BitBtn3", "Close(&C)", 88);
    BitBtn2->setDefault(true);
    BitBtn2->setFocus(); // the first focus, so a plain Enter is OK(&K)'s from the start
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Guarded([this] { BitBtn1Click(); }); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { Guarded([this] { BitBtn2Click(); }); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { close(); });

    // Status bar: Status | line activity | Proc | operation; the last panel takes the rest.
    struct TPanelDef {
        const char* text;
        int width;
        bool raised;
        Qt::Alignment align;
    } defs[4] = {{"Status", 50, true, Qt::AlignRight | Qt::AlignVCenter},
                 {"   ", 25, false, Qt::AlignLeft | Qt::AlignVCenter},
                 {"Proc", 50, true, Qt::AlignLeft | Qt::AlignVCenter},
                 {"", 466 - 125, false, Qt::AlignLeft | Qt::AlignVCenter}};
    int left = 0;
    for (int i = 0; i < 4; ++i) {
        Panel[i] = new QLabel(QString::fromUtf8(defs[i].text), this);
        Panel[i]->setObjectName(QString("Panel%1").arg(i));
        Panel[i]->setGeometry(left, 117, defs[i].width, 19);
        Panel[i]->setFrameStyle(QFrame::Panel | (defs[i].raised ? QFrame::Raised : QFrame::Sunken));
        Panel[i]->setAlignment(defs[i].align);
        left += defs[i].width;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr)
        move(screen->availableGeometry().center() - rect().center());
}

void TForm1::MonitorClick() {
    FMonitor->ShowMonitor();
}

void TForm1::BuildMenu() {
    pm = new vcl::TPopupMenu(this);
    pm->Items = {
        {tr("元のサイズ").toStdString(), [this] { DefSizeClick(); }},
        {"-", nullptr},
        {tr("ディレクトリ[A:]").toStdString(), [this] { SpeedButtonClick(0); }},
        {tr("ディレクトリ[B:]").toStdString(), [this] { SpeedButtonClick(1); }},
        {tr("ディレクトリ[C:]").toStdString(), [this] { SpeedButtonClick(2); }},
        {tr("通信設定").toStdString(), [this] { BitBtn1Click(); }},
        {tr("通信モニタ").toStdString(), [this] { MonitorClick(); }, true, MonitorShortCut},
        {"-", nullptr},
        {tr("終了").toStdString(), [this] { qevExitClick(); }, true, 16472},
    };
    // The form's pop-up menu answers its shortcuts while the window has the focus.
    for (const vcl::TMenuItem& item : pm->Items) {
        if (item.ShortCut == 0 || !item.OnClick)
            continue;
        auto* shortcut = new QShortcut(platform::ShortCutKeys(item.ShortCut), this);
        connect(shortcut, &QShortcut::activated, this,
                [onClick = item.OnClick] { Guarded(onClick); });
    }
}

std::string TForm1::SettingsFileName() const {
    // The root is the one directory whose text already ends in the separator.
    if (!StartupDir.empty() && StartupDir.back() == '/')
        return StartupDir + "QevW.Ini";
    return StartupDir + "/QevW.Ini";
}

void TForm1::FormCreate() {
    StartupDir = CurrentDirectory();
    LoadSettings();
    const std::string iniName = SettingsFileName();
    // Ours, not the pocket computer's: a drive in the start-up directory must not let it
    // rewrite the settings (drives, trace file) for the next start.
    FService.SetOwnFiles({iniName, FMonitor->TraceFileName()});
    platform::RemoveProfileLeftovers(iniName);
    Comm->SetDeviceMap([this, override = FRun.Port, overridden = static_cast<int>(Comm->Port())](
                           int port) -> std::optional<std::string> {
        if (!override.empty() && port == overridden)
            return override;
        // The file as read at start-up, with what the settings dialog wrote since.
        std::lock_guard<std::mutex> lock(FDevicesLock);
        if (const auto chosen = FDeviceChoices.find(port); chosen != FDeviceChoices.end())
            return chosen->second.empty() ? std::nullopt : std::optional(chosen->second);
        return FStartSettings->Value("Devices", qevw::DeviceKey(port));
    });
    // Anyone who can reach a network line's port can speak to us through it: while the line
    // is one, the drives stay in their trees whatever [Drives] Confine says. Each open (at
    // start and from the settings dialog) makes its device here, before the service runs.
    Comm->SetDeviceFactory([this](const std::string& path) {
        const bool network = platform::IsNetworkLineName(path);
        if (network && !ConfineSetting && !FDrives.options.confined) {
            std::printf("drives confined to their trees: %s is a network line\n", path.c_str());
            std::fflush(stdout);
        }
        FDrives.options.confined = ConfineSetting || network;
        return platform::MakeLineDevice(path);
    });
    for (int i = 0; i < DriveCount; ++i) {
        DriveContext* context = FDrives[i];
        std::snprintf(context->path, sizeof context->path, "%s",
                      FittingDirectory(StartupDir).c_str());
        if (GetAllocFailed(context) == 1)
            SetStatusText(1, "Not enough Memory");
        SetDirectoryText(i, LoadedDirs[static_cast<size_t>(i)].c_str());
        const std::string text = Edit[i]->text().toStdString();
        SetDriveDirectory(context, text.c_str());
        RescanDrive(context, FService.OwnFiles());
    }
    // A port that cannot be opened is reported, and the tray icon still appears, so a
    // hidden window can always be brought back.
    OpenComm(true);
    FEdits.Remember(Settings(), *FStartSettings);
    if (FRun.Headless)
        return; // no window, so no icon to bring one back
    FTrayWatch = new TTrayWatch([this](bool available) { TrayChanged(available); }, this);
    if (!FTrayWatch->Available()) {
        // No tray host is no error (a plain window manager, a desktop without one): the
        // icon comes when a host does.
        std::printf("タスクトレイがありません: OK(&K) はウィンドウを隠さずに最小化します\n");
        std::fflush(stdout);
        return;
    }
    try {
        TrIco->SetVisible(true);
    } catch (const std::exception& e) {
        vcl::Application->HandleException(this, e);
    }
}

void TForm1::TrayChanged(bool available) {
    if (available && !TrIco->Added()) {
        if (TrIco->Visible())
            TrIco->UpdateNotifyIcon(0); // refused before: the shell takes it now
        else
            TrIco->SetVisible(true);
        std::printf("タスクトレイに登録しました\n");
    } else if (!available && TrIco->Added()) {
        TrIco->UpdateNotifyIcon(2);
        std::printf("タスクトレイがなくなりました: ウィンドウは最小化します\n");
        // Nothing could bring a window hidden into the tray back now.
        if (!isVisible() && !FClosing)
            showMinimized();
    }
    std::fflush(stdout);
}

// A device that is not there yet (an adapter plugged in later) is tried about once a
// second until it opens; only the first failure is shown.
bool TForm1::OpenComm(bool report) {
    if (FClosing || Comm->Active()) {
        FReopen->stop();
        return Comm->Active();
    }
    auto* comm = static_cast<TWatchedComm*>(Comm);
    comm->NamePort();
    try {
        Comm->Open();
    } catch (const std::exception& e) {
        if (report) {
            std::printf("%s を開けません (%s)。1 秒ごとに開き直します\n", comm->Name().c_str(),
                        vcl::OneLine(e.what()).c_str());
            std::fflush(stdout);
            FMonitor->NoteLineError(UserErrorText(e));
            vcl::Application->HandleException(this, e);
        }
        UpdateTip();
        FReopen->start();
        return false;
    }
    FReopen->stop();
    TellOpened();
    return true;
}

void TForm1::TellOpened() {
    std::printf("%s を開きました\n", static_cast<TWatchedComm*>(Comm)->Name().c_str());
    std::fflush(stdout);
    FMonitor->NoteLineError("");
    UpdateTip();
}

void TForm1::UpdateTip() {
    TrIco->SetTipHelp(FMonitor->TrayTip());
}

void TForm1::LoadSettings() {
    SetStatusText(3, "環境ファイルを読み込み");
    // The one read of the file until the close (main's, when it read it for the language).
    if (!FStartSettings)
        FStartSettings = std::make_unique<const platform::TIniFile>(SettingsFileName());
    const platform::TIniFile& ini = *FStartSettings;
    if (const int error = ini.ReadErrorCode(); error != 0) {
        std::fprintf(stderr, "%s\n",
                     vcl::OneLine(SettingsReadErrorText(ini.FileName(), error)).c_str());
        std::fflush(stderr);
    }
    qevw::TSettingsPlace place = SettingsPlace();
    qevw::LoadSettings(ini, place);
    FDrives.RememberAliases();
    FMonitor->TakeSettings(FMonitorSettings, FRun.Trace, FRun.Headless);
    SetStatusText(3, "");
}

qevw::TSettingsPlace TForm1::SettingsPlace() {
    return {*Comm,
            FDrives,
            LoadedDirs,
            FRun.DriveDefault.empty() ? StartupDir : FRun.DriveDefault,
            ConfineSetting,
            FStopBitsKey,
            FMonitorSettings,
            [this](int drive) { return Edit[drive]->text().toStdString(); },
            [this] { return FMonitor->OpenNow(); }};
}

std::vector<platform::TProfileEntry> TForm1::Settings() {
    return qevw::SettingsEntries(SettingsPlace());
}

void TForm1::SaveSettings() {
    SetStatusText(3, "環境ファイルを書き込み");
    // One read of the file as it is now, and one replacement with every key: a kill in the
    // middle leaves the old file or the new.
    platform::TIniFile file(SettingsFileName());
    std::vector<platform::TProfileEntry> entries = Settings();
    const std::vector<std::string> kept = FEdits.KeepEdits(entries, file);
    if (!kept.empty()) {
        std::string names;
        for (const std::string& k : kept)
            names += (names.empty() ? "" : ", ") + k;
        std::printf("QevW.Ini: kept as edited in the file while qevw ran: %s\n", names.c_str());
        std::fflush(stdout);
    }
    file.WriteEntries(entries);
    SetStatusText(3, "");
}

void TForm1::SetStatusText(int panel, const char* text) {
    if (panel < 0 || panel > 3)
        return;
    if (std::this_thread::get_id() == FWindowThread) {
        FPanelPending[static_cast<size_t>(panel)].store(nullptr);
        Panel[panel]->setText(QString::fromUtf8(text));
        return;
    }
    FPanelPending[static_cast<size_t>(panel)].store(text);
    PostFlush();
}

void TForm1::SetDirectoryText(int drive, const char* text) {
    if (drive < 0 || drive > 2)
        return;
    if (std::this_thread::get_id() == FWindowThread) {
        {
            std::lock_guard<std::mutex> lock(FTextLock);
            FDirDirty &= ~(1u << drive);
        }
        Edit[drive]->setText(QString::fromUtf8(text));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(FTextLock);
        FDirText[static_cast<size_t>(drive)] = text;
        FDirDirty |= 1u << drive;
    }
    PostFlush();
}

// One hand-over is posted for however many texts arrive before the window takes them;
// at full speed that is a load of one flag per text.
void TForm1::PostFlush() {
    if (FFlushPosted.load() || FFlushPosted.exchange(true))
        return;
    PostToWindowThread(this, [this] { FlushTexts(); });
}

void TForm1::FlushTexts() {
    // The eye needs no more than a few dozen updates a second; a transfer sets two texts
    // per byte. Later texts wait for the next update, with no further hand-over posted.
    const auto now = std::chrono::steady_clock::now();
    if (const auto since = now - FLastFlush; since < FlushInterval) {
        QTimer::singleShot(
            std::chrono::duration_cast<std::chrono::milliseconds>(FlushInterval - since) +
                std::chrono::milliseconds(1),
            this, [this] { FlushTexts(); });
        return;
    }
    FLastFlush = now;
    TakeTexts();
}

void TForm1::TakeTexts() {
    FFlushPosted.store(false); // before taking: a text set from now on posts again
    for (size_t i = 0; i < 4; ++i)
        if (const char* text = FPanelPending[i].exchange(nullptr); text != nullptr)
            Panel[i]->setText(QString::fromUtf8(text));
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
            Edit[i]->setText(QString::fromUtf8(dirs[i].c_str()));
    UpdateTip(); // the last command, once it has ended
}

void TForm1::ChangeDrive(int drive) {
    DriveContext* context = FDrives[drive];
    const std::string text = Edit[drive]->text().toStdString();
    // Runs now, or right after the command that holds the drive (or the drive a leading
    // "A:".."C:" names): the window never waits.
    FAccess.ChangeDrives(qevw::TDriveAccess::DrivesForDirectoryText(drive, text.c_str()),
                         [this, context, text] {
                             SetDriveDirectory(context, text.c_str());
                             RescanDrive(context, FService.OwnFiles());
                         });
}

void TForm1::SpeedButtonClick(int drive) {
    if (FChooser == nullptr || FClosing)
        return;
    // The drive's directory, read when no command can be changing it; while one runs
    // (an Initialize may move the drive), the chooser starts at what the display shows.
    auto path = std::make_shared<std::string>(); // written later, unread, when deferred
    const bool now = FAccess.ChangeDrive(drive, [this, path, drive] {
        *path = GetPath(FDrives[drive]);
    }) == qevw::TDriveAccess::TChangeResult::Done;
    if (!FChooser->ChooseDirectory(now ? *path : Edit[drive]->text().toStdString()))
        return;
    SetDirectoryText(drive, FChooser->ChosenDir.c_str());
    ChangeDrive(drive);
}

void TForm1::ReapplyDrive(int drive) {
    ChangeDrive(drive);
}

void TForm1::BitBtn1Click() {
    if (FSetCom == nullptr || FClosing)
        return;
    FSetCom->FComm = Comm;
    FReopen->stop(); // the dialog closes and opens the port itself
    const bool accepted = FSetCom->ShowSettings();
    if (accepted && Comm->Active()) {
        static_cast<TWatchedComm*>(Comm)->NamePort();
        TellOpened();
    } else if (!Comm->Active()) {
        FReopen->start(); // the dialog's port failed, or the start-up one is still missing
    }
}

void TForm1::BitBtn2Click() {
    // Without a tray icon nothing could bring a hidden window back: minimise instead.
    if (TrIco->Added())
        hide();
    else
        showMinimized();
}

void TForm1::DefSizeClick() {
    showNormal();
    raise();
    activateWindow();
}

void TForm1::qevExitClick() {
    close();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // A plain Enter is the default button's; with Shift it re-enters the display's
            // directory.
            for (int i = 0; i < 3; ++i) {
                if (watched == Edit[i] && (key->modifiers() & Qt::ShiftModifier) != 0) {
                    Guarded([this, i] { ReapplyDrive(i); });
                    return true;
                }
            }
            Guarded([this] { BitBtn2Click(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Enter anywhere on the form is the default button's, OK(&K), unless a button has the
// focus: that button is pressed.
void TForm1::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    (focused != nullptr ? focused : BitBtn2)->click();
    event->accept();
}

void TForm1::CloseOnSignal() {
    FEndRequested = true;
    if (FAskBox != nullptr) {
        FAskBox->close(); // the question is answered: end without saving
        return;
    }
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (FClosed) {
        event->accept();
        return;
    }
    if (FClosing) {
        event->ignore(); // the close under way goes on
        return;
    }
    // A transfer cut short leaves a partial file: the user says whether that is meant.
    if (!FEndRequested && !FRun.Headless && FMonitor->Recorder().TransferRunning()) {
        const bool close =
            AskCloseDuringTransfer ? AskCloseDuringTransfer() : AskCloseDuringTransferBox();
        if (!close && !FEndRequested) {
            event->ignore();
            return;
        }
        if (FClosing || FClosed) { // a signal's close ran meanwhile
            event->accept();
            return;
        }
    }
    FClosing = true;
    CloseCommResponsive();
    // What the watcher set last is what the displays show, and what is saved.
    TakeTexts();
    CloseOpenFiles();
    SaveAtClose();
    FClosed = true;
    FMonitor->Form()->close(); // after the settings, which remember whether it was open
    event->accept();
    QCoreApplication::quit();
}

void TForm1::CloseCommResponsive() {
    // The watcher ends within milliseconds once its command is abandoned, but a host file
    // call may keep it longer: meanwhile the window is not frozen. Only the join waits on
    // another thread; the port itself is closed here, so the window's timers never see it
    // half closed.
    Comm->StopWatcher();
    if (vcl::TThread* watcher = Comm->Watcher(); watcher != nullptr && !watcher->Finished()) {
        QEventLoop wait;
        std::thread joiner([watcher, &wait] {
            watcher->WaitFor();
            QMetaObject::invokeMethod(
                &wait, [&wait] { wait.quit(); }, Qt::QueuedConnection);
        });
        wait.exec(QEventLoop::ExcludeUserInputEvents);
        joiner.join();
    }
    Comm->Close();
}

void TForm1::CloseOpenFiles() {
    for (OpenFileSlot& slot : FOpenFileTable.Slot) {
        if (slot.hostFile < 0)
            continue;
        if (slot.accessMode != 1)
            platform::FileSync(slot.hostFile);
        platform::FileClose(slot.hostFile);
        slot.hostFile = -1;
    }
}

// A settings file that cannot be written does not hold the program: the user may try
// again or end without saving, a signal ends at once. What could not be written goes to
// standard error in the file's own form.
void TForm1::SaveAtClose() {
    for (;;) {
        try {
            SaveSettings();
            FSettingsWritten = true;
            return;
        } catch (const std::exception& e) {
            // On standard error before any box asks, as every box's message is.
            const std::string error = UserErrorText(e);
            std::fprintf(stderr, "%s\n", vcl::OneLine(error).c_str());
            std::fflush(stderr);
            const bool end =
                FEndRequested || (AskEndUnsaved ? AskEndUnsaved(error) : AskEndUnsavedBox(error));
            if (!end)
                continue;
            std::fputs(platform::ProfileText(Settings()).c_str(), stderr);
            std::fflush(stderr);
            return;
        }
    }
}

bool TForm1::AskCloseDuringTransferBox() {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(vcl::Application->Title()),
                    tr("転送中です: それでも閉じますか?\n転送中のファイルは途中までになります。"),
                    QMessageBox::NoButton, isVisible() ? this : nullptr);
    box.setObjectName("TransferBox");
    QPushButton* close = box.addButton(tr("閉じる(&C)"), QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(tr("続ける(&K)"), QMessageBox::RejectRole);
    box.setDefaultButton(stay);
    box.setEscapeButton(stay);
    FAskBox = &box;
    box.exec();
    FAskBox = nullptr;
    return FEndRequested || box.clickedButton() == close;
}

bool TForm1::AskEndUnsavedBox(const std::string& error) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(vcl::Application->Title()),
                    QString::fromStdString(error) + "\n\n" + tr("設定を保存せずに終了しますか?"),
                    QMessageBox::NoButton, isVisible() ? this : nullptr);
    box.setObjectName("UnsavedBox");
    QPushButton* retry = box.addButton(tr("再試行(&R)"), QMessageBox::AcceptRole);
    QPushButton* end = box.addButton(tr("保存せずに終了(&E)"), QMessageBox::DestructiveRole);
    box.setDefaultButton(retry);
    box.setEscapeButton(end);
    FAskBox = &box;
    box.exec();
    FAskBox = nullptr;
    return FEndRequested || box.clickedButton() != retry;
}
