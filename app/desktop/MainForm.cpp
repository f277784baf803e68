/*
 * Builds the main window and ties the line service to the tray icon, the line monitor and the two
 * dialogs. The service reports through the Show methods, while buttons, menu entries and shortcuts
 * lead back to it. FormCreate starts the service first and then the tray icon and the watch for
 * other instances. Whether the tray icon is really added decides if OK hides the window or
 * minimises it. Closing goes through closeEvent, which may ask the user before it closes the
 * service.
 */
#include "app/desktop/MainForm.h"

#include "app/desktop/Chooser.h"
#include "app/desktop/NotifyShell_qt.h"
#include "app/desktop/Pictures.h"
#include "app/desktop/QtApplication.h"
#include "app/desktop/SetCom.h"
#include "app/desktop/StatusWords.h"
#include "app/desktop/TrayWatch.h"
#include "app/service/InstanceLock.h"
#include "drives/DriveContext.h"
#include "vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int MonitorShortCut = 0x4000 + 'M'; // Ctrl+M, in the main window too

QIcon OwnIcon() {
    QPixmap picture;
    const std::string png = QevIconPng(32);
    picture.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<uint>(png.size()));
    return QIcon(picture);
}

} // namespace

TForm1::TForm1(TLineService& service)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      vcl::TForm(nullptr), Comm(service.Comm()), FService(service),
      FMonitorWindow(service.LineMonitor(), service.LineMonitor().OpenFiles()) {
    // The menu must exist before the tray icon is given it, and the icon before UpdateTip writes
    // to it. The views are set last, because the Show methods write straight into the panels and
    // edits made here.
    BuildControls();
    BuildMenu();
    TrIco = new TTrayIcon(this);
    TrIco->Icon().LoadFromData(QevIconPng(22));
    TrIco->SetRBPopupMenu(pm);
    TrIco->SetAutoPopup(true);
    UpdateTip();
    TrIco->OnDblClick = [this](vcl::TObject*) { DefSizeClick(); };
    FService.SetView(this);
    LineMonitor().SetView(&FMonitorWindow);
}

TForm1::~TForm1() {
    // The application, the monitor and the service hold callbacks or pointers into this form, so
    // they are cleared before its members go. An application given to RouteNotices must therefore
    // outlive the form.
    if (FNoticeApplication != nullptr)
        FNoticeApplication->SetNoticeRoute(nullptr);
    LineMonitor().SetView(nullptr);
    FService.SetView(nullptr);
}

void TForm1::RouteNotices(TQtApplication& application) {
    FNoticeApplication = &application;
    application.SetNoticeRoute(
        [this](const std::string& message) { return NoticeWhileHidden(message); });
}

bool TForm1::NoticeWhileHidden(const std::string& message) {
    // False tells the caller that the notice was not shown here. A minimised window still counts
    // as visible to Qt, so the tray is used only for a window that is really hidden.
    if (isVisible() || !TrIco->Added())
        return false;
    return TrIco->ShowNotice(vcl::Application->Title(), SplitDetails(message).first);
}

void TForm1::SetDialogs(TSetCom* setCom, TForm2* chooser) {
    FSetCom = setCom;
    if (FSetCom != nullptr)
        FSetCom->CloseComm = [this] { FService.CloseCommResponsive(); };
    // Set before the early return, so the chooser works without a settings dialog. Either pointer
    // may be null; the matching button then does nothing.
    FChooser = chooser;
    if (FSetCom == nullptr)
        return;
    FSetCom->SetDevices(LineMonitor().DialogPorts(), [this](int port, const std::string& device) {
        FService.RememberDevice(port, device);
    });
}

void TForm1::BuildControls() {
    setWindowTitle("QEV for Win32");
    setWindowIcon(OwnIcon());
    // The layout is in fixed pixels, so the size is fixed too: drive rows start at 10, 44 and 78,
    // and the status bar at 117 with a height of 19 ends exactly at 136.
    setFixedSize(466, 136);
    for (int i = 0; i < 3; ++i) {
        const QString drive = QString("%1:").arg(QChar('A' + i));
        // Which drive the row is, before its directory.
        auto* label = new QLabel(drive, this);
        label->setObjectName(QString("DriveLabel%1").arg(i + 1));
        label->setGeometry(8, 10 + 34 * i, 20, 23);
        Edit[i] = new QLineEdit(this);
        Edit[i]->setObjectName(QString("Edit%1").arg(i + 1));
        Edit[i]->setGeometry(30, 10 + 34 * i, 275, 23);
        Edit[i]->setAccessibleName(tr("ドライブ %1 のディレクトリ").arg(drive));
        Edit[i]->setPlaceholderText(drive);
        label->setBuddy(Edit[i]);
        Edit[i]->setReadOnly(true);
        Edit[i]->setFocusPolicy(Qt::ClickFocus); // not a tab stop
        // Gives the read-only display a greyer ground. ShowMissing later changes only the text
        // colour in this same palette, so the ground stays.
        QPalette pal = Edit[i]->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Midlight));
        Edit[i]->setPalette(pal);
        // Lets eventFilter see Enter before the edit does, which is how Shift+Enter can be tied to
        // one drive.
        Edit[i]->installEventFilter(this);

        SpeedButton[i] = new QToolButton(this);
        SpeedButton[i]->setObjectName(QString("SpeedButton%1").arg(i + 1));
        SpeedButton[i]->setGeometry(i == 0 ? 312 : 310, 10 + 34 * i, i == 0 ? 21 : 23, 23);
        SpeedButton[i]->setText(QStringLiteral("…"));
        SpeedButton[i]->setToolTip(tr("ドライブ %1 のディレクトリを選ぶ").arg(drive));
        SpeedButton[i]->setAccessibleName(SpeedButton[i]->toolTip());
        SpeedButton[i]->setFocusPolicy(Qt::NoFocus); // Enter stays the form's default button's
        connect(SpeedButton[i], &QToolButton::clicked, this,
                [this, i] { Guarded([this, i] { SpeedButtonClick(i); }); });
    }
    const auto button = [this](const char* name, const QString& caption, int top) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setGeometry(360, top, 89, 25);
        return b;
    };
    BitBtn1 = button("BitBtn1", tr("Option(&S)"), 24);
    BitBtn2 = button("BitBtn2", tr("OK(&K)"), 56);
    BitBtn3 = button("BitBtn3", tr("Close(&C)"), 88);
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
    // Each panel starts where the one before it ends: 0, 50, 75 and 125. The last is 466 - 125 =
    // 341 wide and so reaches the window's right edge.
    int left = 0;
    for (int i = 0; i < 4; ++i) {
        Panel[i] = new QLabel(QString::fromUtf8(defs[i].text), this);
        Panel[i]->setObjectName(QString("Panel%1").arg(i));
        Panel[i]->setGeometry(left, 117, defs[i].width, 19);
        Panel[i]->setFrameStyle(QFrame::Panel | (defs[i].raised ? QFrame::Raised : QFrame::Sunken));
        Panel[i]->setAlignment(defs[i].align);
        left += defs[i].width;
    }
    // Centred on the area the desktop leaves free, not on the whole screen. Without a screen the
    // position is left to the platform.
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr)
        move(screen->availableGeometry().center() - rect().center());
}

void TForm1::MonitorClick() {
    LineMonitor().ShowMonitor();
}

void TForm1::BuildMenu() {
    pm = new vcl::TPopupMenu(this);
    // The number that ends an entry is its shortcut, built like MonitorShortCut: 16472 is 0x4000 +
    // 'X', so Ctrl+X. A "-" entry is a separator and has no handler.
    pm->Items = {
        {tr("ウィンドウを表示").toStdString(), [this] { DefSizeClick(); }},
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
        // The connection keeps its own copy of the handler, so it does not depend on the menu's
        // item list afterwards.
        auto* shortcut = new QShortcut(desktop::ShortCutKeys(item.ShortCut), this);
        connect(shortcut, &QShortcut::activated, this,
                [onClick = item.OnClick] { Guarded(onClick); });
    }
}

void TForm1::FormCreate() {
    // A port that cannot be opened is reported, and the tray icon still appears, so a
    // hidden window can always be brought back.
    FService.Start();
    // A headless run stops here, so it gets no directory watcher, no timer and no tray watch.
    if (FService.RunOptions().Headless)
        return; // no window, so no icon to bring one back
    // Another program's start or normal end adds or removes its record in the lock's
    // directory, which the kernel tells: an idle program alone is never woken for it.
    if (FInstance != nullptr && !FInstance->DirectoryPath().empty()) {
        auto* records =
            new QFileSystemWatcher({QString::fromStdString(FInstance->DirectoryPath())}, this);
        connect(records, &QFileSystemWatcher::directoryChanged, this,
                [this] { Guarded([this] { LookForOtherInstances(); }); });
    }
    // Must exist before the first LookForOtherInstances, which starts or stops it. It covers what
    // the watcher cannot tell: a program that ends abnormally may leave the directory unchanged,
    // so while others are known they are counted again every two seconds.
    FLookAgain = new QTimer(this);
    FLookAgain->setInterval(2000);
    connect(FLookAgain, &QTimer::timeout, this,
            [this] { Guarded([this] { LookForOtherInstances(); }); });
    LookForOtherInstances();
    FTrayWatch = new TTrayWatch([this](bool available) { TrayChanged(available); }, this);
    if (!FTrayWatch->Available()) {
        // No tray host is no error (a plain window manager, a desktop without one): the
        // icon comes when a host does.
        std::fprintf(stderr, "%s\n",
                     tr("タスクトレイがありません: OK はウィンドウを隠さずに最小化します")
                         .toLocal8Bit()
                         .constData());
        std::fflush(stderr);
        return;
    }
    // A failure is reported and the form goes on without an icon; BitBtn2Click then minimises the
    // window and does not hide it.
    try {
        TrIco->SetVisible(true);
    } catch (const std::exception& e) {
        vcl::Application->HandleException(this, e);
    }
}

void TForm1::TrayChanged(bool available) {
    // Acts only when the icon's state disagrees with the report, so hearing the same news twice
    // does nothing. Visible() without Added() means that the icon was asked for but the shell did
    // not take it.
    if (available && !TrIco->Added()) {
        if (TrIco->Visible())
            TrIco->UpdateNotifyIcon(0); // refused before: the shell takes it now
        else
            TrIco->SetVisible(true);
        std::fprintf(stderr, "%s\n", tr("タスクトレイに登録しました").toLocal8Bit().constData());
    } else if (!available && TrIco->Added()) {
        TrIco->UpdateNotifyIcon(2);
        std::fprintf(
            stderr, "%s\n",
            tr("タスクトレイがなくなりました: ウィンドウは最小化します").toLocal8Bit().constData());
        // Nothing could bring a window hidden into the tray back now.
        if (!isVisible() && !FService.Closing())
            showMinimized();
    }
    std::fflush(stderr);
}

void TForm1::LookForOtherInstances() {
    // Without an instance lock the program counts as alone. The timer runs only while there are
    // others to lose, and the tip is rewritten only when their number has changed.
    const int others = FInstance != nullptr ? FInstance->Others() : 0;
    if (others > 0)
        FLookAgain->start();
    else
        FLookAgain->stop();
    if (others == FOtherInstances)
        return;
    FOtherInstances = others;
    UpdateTip();
}

// A lone instance gives the whole tip to the line monitor's text. With others running, the
// settings directory comes first, since that is what tells similar icons apart.
void TForm1::UpdateTip() {
    if (FOtherInstances == 0) {
        TrIco->SetTipHelp(LineMonitor().TrayTip(TipHelpMax));
        return;
    }
    // The settings directory, in half the tip at most: its end tells most.
    std::string dir = FService.StartupDirText();
    // With HOME as /home/u, "/home/u/q" becomes "~/q" and "/home/u" becomes "~". "/home/ux" stays,
    // because the character after the prefix is not a slash.
    if (const char* home = std::getenv("HOME");
        home != nullptr && *home != '\0' && dir.rfind(home, 0) == 0 &&
        (dir.size() == std::strlen(home) || dir[std::strlen(home)] == '/'))
        dir = "~" + dir.substr(std::strlen(home));
    constexpr std::size_t most = TipHelpMax / 2;
    if (dir.size() > most) {
        // Keeps the last most - 3 bytes and puts three dots before them. If most were 60, a path
        // of 100 bytes would be cut at 43, leaving 57 bytes and the dots. Where the cut falls
        // inside a UTF-8 character, the loop moves past its remaining bytes, so the result may be
        // slightly shorter but is never longer than most.
        std::size_t from = dir.size() - (most - 3);
        while (from < dir.size() && (static_cast<unsigned char>(dir[from]) & 0xC0) == 0x80)
            ++from; // whole characters
        dir = "..." + dir.substr(from);
    }
    // The monitor's text gets what remains after the directory and the line break, which keeps the
    // sum within TipHelpMax.
    TrIco->SetTipHelp(dir + "\n" + LineMonitor().TrayTip(TipHelpMax - dir.size() - 1));
}

void TForm1::ShowLineStatus(protocol::TLineStatus status) {
    Panel[1]->setText(QString::fromUtf8(LineStatusWords(status)));
}

void TForm1::ShowCommandStatus(protocol::TCommandStatus status) {
    Panel[3]->setText(QString::fromUtf8(CommandStatusWords(status)));
}

void TForm1::ShowDirectory(int drive, const std::string& text) {
    // drive is 0, 1 or 2 and indexes Edit directly. The text is set first and then marked
    // according to whether the service finds the directory missing.
    Edit[drive]->setText(QString::fromStdString(text));
    ShowMissing(drive);
}

void TForm1::ShowMissing(int drive) {
    const bool missing = FService.DirectoryMissing(drive);
    QPalette pal = Edit[drive]->palette();
    // The normal colour comes from the form's palette, because the edit's own may still be the red
    // of an earlier call. The tool tip and the accessible description say the same in words, and
    // an empty note clears both once the directory is there.
    pal.setColor(QPalette::Text,
                 missing ? QColor(0xB0, 0x00, 0x20) : palette().color(QPalette::Text));
    Edit[drive]->setPalette(pal);
    const QString note =
        missing ? tr("ありません: 作成するか、別のディレクトリを選んでください") : QString();
    Edit[drive]->setToolTip(note);
    Edit[drive]->setAccessibleDescription(note);
}

void TForm1::ShowError(const std::exception& e) {
    vcl::Application->HandleException(this, e);
}

void TForm1::SpeedButtonClick(int drive) {
    // The menu and the tray can call this at any moment, so a missing chooser or a close under way
    // ends it quietly.
    if (FChooser == nullptr || FService.Closing())
        return;
    // The drive's directory, read when no command can be changing it; while one runs
    // (an Initialize may move the drive), the chooser starts at what the display shows.
    auto path = std::make_shared<std::string>(); // written later, unread, when deferred
    const bool now = DriveAccess().ChangeDrive(drive, [this, path, drive] {
        *path = GetPath(FService.Drives()[drive]);
    }) == protocol::TDriveAccess::TChangeResult::Done;
    // A cancelled choice leaves the drive as it was. When the start directory cannot be entered,
    // the chooser raises before it shows, and nothing has changed then either.
    if (!FChooser->ChooseDirectory(now ? *path : Edit[drive]->text().toStdString(), drive))
        return;
    // The new text must be in place first: ChangeDrive is given only the drive's number, not the
    // directory.
    SetDirectoryText(drive, FChooser->ChosenDir.c_str());
    FService.ChangeDrive(drive);
}

// Sends the drive through the same change as a new choice, with its directory text left as it is;
// Shift+Enter in a drive's display leads here.
void TForm1::ReapplyDrive(int drive) {
    FService.ChangeDrive(drive);
}

void TForm1::BitBtn1Click() {
    if (FSetCom == nullptr || FService.Closing())
        return;
    // The dialog needs the current settings before it opens. ShowSettings is evaluated as the
    // argument, so SettingsDialogClosed runs after the dialog has ended and learns its result
    // whichever way it went, which matches the PauseReopen before it.
    FSetCom->FComm = Comm;
    FService.PauseReopen();
    FService.SettingsDialogClosed(FSetCom->ShowSettings());
}

void TForm1::BitBtn2Click() {
    // Without a tray icon nothing could bring a hidden window back: minimise instead.
    if (TrIco->Added())
        hide();
    else
        showMinimized();
}

void TForm1::DefSizeClick() {
    // showNormal brings the window back from both the hidden and the minimised state; the two
    // calls after it put it in front and ask for the focus.
    showNormal();
    raise();
    activateWindow();
}

void TForm1::qevExitClick() {
    // Goes through closeEvent, so leaving by the menu asks the same question as the Close button.
    close();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Covers the main and the keypad Enter. Shift on one of the three displays reapplies that
        // drive; any other Enter here acts as OK, whatever modifiers it carries. Returning true
        // keeps the key from the edit and from keyPressEvent, so it is not handled twice.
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
    // The keypad's Enter carries KeypadModifier, so that bit is masked out before the test. Enter
    // with Shift, Ctrl or Alt is passed on to the base class.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The cast gives null when nothing has the focus or when it is not a push button, and OK is
    // pressed then.
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    (focused != nullptr ? focused : BitBtn2)->click();
    event->accept();
}

void TForm1::EndRequested() {
    // An open question would block the end. Closing its box lets exec() return in the Ask
    // function, which then answers yes because it also tests FService.EndRequested().
    if (FAskBox != nullptr) {
        FAskBox->close(); // the question is answered: end without saving
        return;
    }
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Three states are told apart: a closed service lets the window go, a close under way refuses
    // a second one, and otherwise a close begins here, after a question if a transfer would be cut
    // short. Neither an end request nor a headless run is asked.
    if (FService.Closed()) {
        event->accept();
        return;
    }
    if (FService.Closing()) {
        event->ignore(); // the close under way goes on
        return;
    }
    // A transfer cut short leaves a partial file, and so does a close between the many
    // commands of one: the user says whether that is meant.
    if (const std::string question = FService.EndRequested() || FService.RunOptions().Headless
                                         ? std::string()
                                         : CloseQuestion();
        !question.empty()) {
        // A function set in AskCloseDuringTransfer answers in place of the message box. The box
        // runs its own event loop, so the service's state may be different afterwards and is read
        // again below.
        const bool close = AskCloseDuringTransfer ? AskCloseDuringTransfer(question)
                                                  : AskCloseDuringTransferBox(question);
        // A request to end that came in while the question was open outweighs the answer to stay.
        if (!close && !FService.EndRequested()) {
            event->ignore();
            return;
        }
        if (FService.Closing() || FService.Closed()) { // a signal's close ran meanwhile
            event->accept();
            return;
        }
    }
    FService.Close();
    event->accept();
}

bool TForm1::AskEndWithoutSaving(const std::string& error) {
    // True means end without saving, false means try again. A function set in AskEndUnsaved takes
    // the place of the box.
    return AskEndUnsaved ? AskEndUnsaved(error) : AskEndUnsavedBox(error);
}

// Returns the text to ask, or an empty string when closing needs no question. Open files are
// listed by name; with none open, a transfer that is still running between two commands gets a
// general warning.
std::string TForm1::CloseQuestion() {
    const std::vector<monitor::TOpenFileUse> files = LineMonitor().OpenFiles().FilesInUse();
    if (files.empty()) {
        if (!LineMonitor().Recorder().TransferRunning())
            return {};
        return tr("転送中です: それでも閉じますか?\n転送中のファイルは途中までになります。")
            .toStdString();
    }
    const QLocale numbers(QLocale::English); // 233,472 in either language
    const auto count = [&](std::uint64_t n) { return numbers.toString(qulonglong{n}); };
    QStringList parts;
    for (const monitor::TOpenFileUse& file : files) {
        const QString name =
            QString("%1:%2").arg(QChar('A' + file.Drive)).arg(QString::fromStdString(file.Name));
        // A file on drive 1 named DATA with 233472 bytes written shows as B:DATA with 233,472 in
        // the written form. One with no bytes either way falls to the last branch and shows 0
        // read. Passing all values in one arg call replaces them in a single pass, so a percent
        // sign and digit in a file name are not taken for a place marker.
        if (file.BytesRead != 0 && file.BytesWritten != 0)
            parts << tr("%1 (%2 バイト読み込み、%3 バイト書き込み済み)")
                         .arg(name, count(file.BytesRead), count(file.BytesWritten));
        else if (file.BytesWritten != 0)
            parts << tr("%1 (%2 バイト書き込み済み)").arg(name, count(file.BytesWritten));
        else
            parts << tr("%1 (%2 バイト読み込み済み)").arg(name, count(file.BytesRead));
    }
    // tr fills %n from the number of files, which also lets a translation choose singular or
    // plural; %1 is left for the joined list.
    return tr("ポケコンが開いているファイルが %n 個あります: %1。それでも閉じますか?", "",
              static_cast<int>(files.size()))
        .arg(parts.join(tr("、")))
        .toStdString();
}

bool TForm1::AskCloseDuringTransferBox(const std::string& question) {
    // A hidden window is not used as the parent, so the box then stands on its own.
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(vcl::Application->Title()),
                    QString::fromStdString(question), QMessageBox::NoButton,
                    isVisible() ? this : nullptr);
    box.setObjectName("TransferBox");
    QPushButton* close = box.addButton(tr("閉じる(&C)"), QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(tr("続ける(&K)"), QMessageBox::RejectRole);
    // Enter and Escape both mean stay, so a transfer is cut short only by pressing the close
    // button or by an end request.
    box.setDefaultButton(stay);
    box.setEscapeButton(stay);
    // Lets EndRequested close the box while exec() runs. The box lives on the stack, so the
    // pointer is cleared as soon as exec() returns.
    FAskBox = &box;
    box.exec();
    FAskBox = nullptr;
    return FService.EndRequested() || box.clickedButton() == close;
}

bool TForm1::AskEndUnsavedBox(const std::string& error) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(vcl::Application->Title()),
                    QString::fromStdString(error) + "\n\n" + tr("設定を保存せずに終了しますか?"),
                    QMessageBox::NoButton, isVisible() ? this : nullptr);
    box.setObjectName("UnsavedBox");
    QPushButton* retry = box.addButton(tr("再試行(&R)"), QMessageBox::AcceptRole);
    QPushButton* end = box.addButton(tr("保存せずに終了(&E)"), QMessageBox::DestructiveRole);
    // Enter tries again, while Escape or closing the box ends without saving.
    box.setDefaultButton(retry);
    box.setEscapeButton(end);
    FAskBox = &box;
    box.exec();
    FAskBox = nullptr;
    // Only a press of the retry button, with no end requested, gives false; every other way out of
    // the box means end.
    return FService.EndRequested() || box.clickedButton() != retry;
}
