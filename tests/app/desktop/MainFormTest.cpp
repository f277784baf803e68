#include "app/desktop/MainForm.h"
#include "app/desktop/Chooser.h"
#include "app/desktop/NotifyShell.h"
#include "app/desktop/QtApplication.h"
#include "app/service/InstanceLock.h"
#include "drives/DriveContext.h"
#include "protocol/CommandTable.h"
#include "tools/PocketDriver.h"
#include "vcl/Forms.h"

#include "tests/app/desktop/StartupDirTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyPair.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using qevw::testsupport::ReadAll;

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

class MainFormTest : public TStartupDirTest {
    Q_OBJECT

    std::string Display(TForm1& form, int i) { return form.Edit[i]->text().toStdString(); }
    // The devices section every test uses, so no real serial port is ever opened.
    std::string Devices() const {
        return "[Devices]\nCOM1=" + FPty->SlavePath + "\nCOM2=/dev/qevw-none\n";
    }

private slots:
    void init() { EnterStartupDir(); }
    void cleanup() { LeaveStartupDir(); }

    void WithoutSettingsFileAllDrivesStartHereAndCloseWritesEveryKey() {
        WriteAll(FIni, Devices());
        {
            TDriveSet drives;
            TLineService service(drives, FLoop);
            TForm1 form(service);
            form.FormCreate();
            for (int i = 0; i < 3; ++i) {
                QCOMPARE(Display(form, i), FStartup);
                QCOMPARE(std::string(GetPath(drives[i])), FStartup);
            }
            QVERIFY(form.Comm->Handle() >= 0); // COM1 from the devices section
            QCOMPARE(form.Comm->ParityBits(), cpbOdd);
            QVERIFY(form.close());
        }
        QCOMPARE(ReadAll(FIni), Devices() + "[Qev on Win32]\nDir-A=" + FStartup +
                                    "\nDir-B=" + FStartup + "\nDir-C=" + FStartup +
                                    "\n[Comm]\nPort=1\nBaudRate=9600\nDataSize=8\nParity=1\n"
                                    "[Names]\nAliases=1\nIgnoreCase=0\n");
        // Offscreen there is no tray host, which is no error.
        QCOMPARE(FErrors, std::vector<std::string>{});
    }

    // Without a window the service runs whole and makes no widget, not even the monitor's
    // window the settings ask for; the watcher's texts still reach it and a signal's close
    // writes them.
    void HeadlessServiceMakesNoWidget() {
        WriteAll(FIni, Devices() + "[Monitor]\nOpen=1\n");
        const QWidgetList before = QApplication::allWidgets();
        {
            TDriveSet drives;
            TLineService service(drives, FLoop);
            service.SetRunOptions({true, {}, {}, {}, {}, false, {}});
            service.Start();
            QVERIFY(service.Comm()->Active());
            std::thread([&service] { service.SetDirectoryText(1, "/from-the-watcher"); }).join();
            QTRY_COMPARE(service.ShownDirectory(1), std::string("/from-the-watcher"));
            service.CloseOnSignal();
            QVERIFY(service.Closed());
            QVERIFY(service.SettingsWritten());
            for (QWidget* widget : QApplication::allWidgets())
                QVERIFY2(before.contains(widget), qPrintable(widget->objectName()));
        }
        const std::string ini = ReadAll(FIni);
        QVERIFY(ini.find("Dir-B=/from-the-watcher\n") != std::string::npos);
        QVERIFY(ini.find("[Monitor]\nOpen=1\n") != std::string::npos); // asked, so kept
    }

    // A directory whose name is no UTF-8 (a Shift-JIS name) is lent and written back byte
    // for byte, whatever its display shows.
    void DirectoryNamedOutsideUtf8KeepsItsBytes() {
        const std::string dir = FStartup + "/\x83\x65\x83\x58\x83\x67";
        QVERIFY(::mkdir(dir.c_str(), 0700) == 0);
        WriteAll(FIni, Devices() + "[Qev on Win32]\nDir-B=" + dir + "\n");
        {
            TDriveSet drives;
            TLineService service(drives, FLoop);
            TForm1 form(service);
            form.FormCreate();
            QCOMPARE(std::string(GetPath(drives[1])), dir);
            QVERIFY(form.close());
        }
        QVERIFY(ReadAll(FIni).find("Dir-B=" + dir + "\n") != std::string::npos);
    }

    void IntegerRulesAndMissingKeys() {
        QVERIFY(::mkdir((FStartup + "/b").c_str(), 0700) == 0);
        WriteAll(FIni, Devices() + "[Qev on Win32]\nDir-A=/\nDir-B=b\n"
                                   "[Comm]\nPort=0x2\nBaudRate=fast\nDataSize=7\nParity=\n");
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        QCOMPARE(form.Comm->Port(), std::uint8_t{2});
        QCOMPARE(form.Comm->BaudRate(), 9600);
        QCOMPARE(form.Comm->byteSize(), cbs7);
        QCOMPARE(form.Comm->ParityBits(), cpbOdd); // present but empty: the default
        QCOMPARE(Display(form, 0), std::string("/"));
        QCOMPARE(std::string(GetPath(drives[0])), std::string("/"));
        QCOMPARE(std::string(GetPath(drives[1])), FStartup + "/b"); // relative to start-up
        QCOMPARE(Display(form, 2), FStartup);                       // no Dir-C
        // COM2 names a device that does not exist: the error is shown, the window goes on.
        QCOMPARE(FErrors.size(), size_t{1});
        QVERIFY(FErrors[0].rfind("オープンエラー ErrorCode = -1", 0) == 0);
        QVERIFY(form.Comm->Handle() < 0);
    }

    void OutOfRangeDataSizeAndParityReadAsDefaults() {
        WriteAll(FIni, Devices() + "[Comm]\nDataSize=4\nParity=9\n");
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.LoadSettings();
        QCOMPARE(form.Comm->byteSize(), cbs8);
        QCOMPARE(form.Comm->ParityBits(), cpbOdd);
    }

    void NameSwitchesAreReadAndWrittenBack() {
        const struct {
            const char* stored;
            std::int32_t aliases;
            std::int32_t ignoreCase;
        } rows[] = {
            {"Aliases=0\nIgnoreCase=1\n", 0, 1},
            {"Aliases=1\nIgnoreCase=0\n", 1, 0},
            {"aliases = 0\n", 0, 0},             // keys without regard to case
            {"Aliases=7\nIgnoreCase=2\n", 1, 0}, // neither 0 nor 1: the default
            {"", 1, 0},
        };
        for (const auto& row : rows) {
            WriteAll(FIni, Devices() + "[Names]\n" + row.stored);
            {
                TDriveSet drives;
                TLineService service(drives, FLoop);
                TForm1 form(service);
                form.FormCreate();
                QCOMPARE(drives.options.aliases, row.aliases);
                QCOMPARE(drives.options.ignoreCase, row.ignoreCase);
                QVERIFY(form.close());
            }
            const std::string written = ReadAll(FIni);
            const std::string keys = "Aliases=" + std::to_string(row.aliases) +
                                     "\nIgnoreCase=" + std::to_string(row.ignoreCase) + "\n";
            QVERIFY2(written.find(keys) != std::string::npos, written.c_str());
        }
    }

    // Files as users leave them, loaded at start and written at close: the bytes written and
    // what the keys that are only read set. "@" stands for the start-up directory.
    void FilesAsWrittenAtClose() {
        struct TRow {
            const char* what;
            std::string atStart;  // after the devices section
            const char* editedTo; // the whole file (after the devices section) while running
            const char* shown;    // drive B:'s display changed by the window while running
            std::string written;  // after the devices section
            std::string held;     // Confine, the read-only letters, the code page, Open
        };
        const std::string dirs = "[Qev on Win32]\nDir-A=@\nDir-B=@\nDir-C=@\n";
        const std::string comm = "[Comm]\nPort=1\nBaudRate=9600\nDataSize=8\nParity=1\n";
        const std::string names = "[Names]\nAliases=1\nIgnoreCase=0\n";
        const TRow rows[] = {
            {"no keys", "", nullptr, nullptr, dirs + comm + names, "0 --- 932 0"},
            {"hex, blanks, quotes, case",
             "[comm]\nport=$1\nBaudRate = 0x4B0\nDATASIZE=\"07\"\n"
             "Parity= 2 \n[Qev on Win32]\nDir-A=\"/\"\n",
             nullptr, nullptr,
             "[comm]\nPort=1\nBaudRate=1200\nDataSize=7\nParity=2\n[Qev on Win32]\nDir-A=/\n"
             "Dir-B=@\nDir-C=@\n" +
                 names,
             "0 --- 932 0"},
            {"out of range and not numbers",
             "[Comm]\nBaudRate=fast\nDataSize=4\nParity=9\n[Names]\nAliases=7\nIgnoreCase=-1\n"
             "Codepage=5\n[Drives]\nConfine=x\n",
             nullptr, nullptr,
             "[Comm]\nBaudRate=9600\nDataSize=8\nParity=1\nPort=1\n"
             "[Names]\nAliases=1\nIgnoreCase=0\nCodepage=5\n[Drives]\nConfine=x\n" +
                 dirs,
             "0 --- 932 0"},
            {"keys only read stay as written",
             "[Drives]\nconfine = $10\nReadOnly=bz\n[Names]\nCodepage=0x0\n[Monitor]\n"
             "TraceLimit=0x10\nOpen=0\n; a comment\n",
             nullptr, nullptr,
             "[Drives]\nconfine = $10\nReadOnly=bz\n[Names]\nCodepage=0x0\nAliases=1\n"
             "IgnoreCase=0\n[Monitor]\nTraceLimit=0x10\nOpen=0\n; a comment\n" +
                 dirs + comm,
             "1 -B- 0 0"},
            {"hand edits while running", "[Comm]\nBaudRate=9600\nParity=1\n[Drives]\nReadOnly=A\n",
             "[Comm]\nBaudRate=$4B00\n[Drives]\nReadOnly=C\n[Extra]\nKey=1\n", nullptr,
             "[Comm]\nBaudRate=$4B00\nPort=1\nDataSize=8\nParity=1\n[Drives]\nReadOnly=C\n"
             "[Extra]\nKey=1\n" +
                 dirs + names,
             "0 A-- 932 0"},
            {"both changed a key: the window's", "[Qev on Win32]\nDir-B=@\n",
             "[Qev on Win32]\nDir-B=/hand\n", "/window",
             "[Qev on Win32]\nDir-B=/window\nDir-A=@\nDir-C=@\n" + comm + names, "0 --- 932 0"},
            {"the monitor's switch once in the file", "[Monitor]\nOpen=0x0\n", nullptr, nullptr,
             "[Monitor]\nOpen=0\n" + dirs + comm + names, "0 --- 932 0"},
            {"the monitor open at start", "[Monitor]\nOpen=$1\nTraceLimit=-1\n", nullptr, nullptr,
             "[Monitor]\nOpen=1\nTraceLimit=-1\n" + dirs + comm + names, "0 --- 932 1"},
        };
        const auto here = [this](std::string text) {
            for (std::size_t at; (at = text.find('@')) != std::string::npos;)
                text.replace(at, 1, FStartup);
            return text;
        };
        for (const TRow& row : rows) {
            WriteAll(FIni, Devices() + here(row.atStart));
            std::string held;
            {
                TDriveSet drives;
                TLineService service(drives, FLoop);
                TForm1 form(service);
                form.FormCreate();
                held = std::to_string(drives.options.confined) + " ";
                for (int i = 0; i < DriveCount; ++i)
                    held += drives[i]->readOnly ? static_cast<char>('A' + i) : '-';
                held += " " + std::to_string(drives[0]->codepage) + " " +
                        std::to_string(form.MonitorWindow().Form()->isVisible());
                if (row.editedTo != nullptr)
                    WriteAll(FIni, Devices() + here(row.editedTo));
                if (row.shown != nullptr)
                    form.SetDirectoryText(1, row.shown);
                QVERIFY(form.close());
            }
            const std::string written = ReadAll(FIni);
            QVERIFY2(held == row.held, (std::string(row.what) + ": " + held).c_str());
            QVERIFY2(written == Devices() + here(row.written),
                     (std::string(row.what) + ":\n" + written).c_str());
        }
    }

    // The stop bits chosen in the dialog survive a restart; a file that never had the key
    // is written as before while the line keeps one stop bit.
    void StopBitsAreReadAndWrittenBack() {
        const struct {
            const char* stored;   // [Comm] lines at start
            TCommStopBits loaded; // what the line gets
            TCommStopBits chosen; // what the dialog then sets
            const char* written;  // the StopBits line at close, "" for none
        } rows[] = {
            {"", csb1, csb1, ""},
            {"", csb1, csb2, "StopBits=2\n"},
            {"StopBits=1\n", csb15, csb15, "StopBits=1\n"},
            {"StopBits=2\n", csb2, csb1, "StopBits=0\n"},
            {"StopBits=7\n", csb1, csb1, "StopBits=0\n"}, // out of range: the default
        };
        for (const auto& row : rows) {
            WriteAll(FIni, Devices() + "[Comm]\n" + row.stored);
            {
                TDriveSet drives;
                TLineService service(drives, FLoop);
                TForm1 form(service);
                form.FormCreate();
                QCOMPARE(form.Comm->StopBits(), row.loaded);
                form.Comm->SetStopBits(row.chosen);
                QVERIFY(form.close());
            }
            const std::string written = ReadAll(FIni);
            const bool keyed = *row.written != '\0';
            QVERIFY2(keyed ? written.find(std::string("\n") + row.written) != std::string::npos
                           : written.find("StopBits") == std::string::npos,
                     written.c_str());
            TDriveSet againDrives;
            TLineService againService(againDrives, FLoop);
            TForm1 again(againService); // the restart
            again.FormCreate();
            QCOMPARE(again.Comm->StopBits(), row.chosen);
            QVERIFY(again.close());
        }
    }

    // Closing the window during a block transfer asks first; no transfer, or a signal,
    // closes without a word.
    void CloseDuringATransferAsksFirstAndASignalNever() {
        const struct {
            bool transfer;
            bool signal;
            std::vector<bool> answers; // one per close of the window, in turn
            int asked;
            bool signalWhileAsked = false; // a SIGTERM comes while the question is open
        } rows[] = {
            {true, false, {false, true}, 2}, // kept open once, then closed
            {false, false, {}, 0},
            {true, true, {}, 0},
            {true, false, {true}, 1, true}, // the signal ends it, whatever the answer
        };
        for (const auto& row : rows) {
            WriteAll(FIni, Devices());
            TDriveSet drives;
            TLineService service(drives, FLoop);
            TForm1 form(service);
            form.FormCreate();
            int asked = 0;
            form.AskCloseDuringTransfer = [&](const std::string&) {
                if (row.signalWhileAsked) {
                    ++asked;
                    form.CloseOnSignal();
                    return false;
                }
                return row.answers.at(static_cast<std::size_t>(asked++));
            };
            monitor::TLineRecorder& recorder = form.LineMonitor().Recorder();
            // As the watcher does for a command's first byte, then the service's event.
            const std::uint8_t code = row.transfer ? 0x23 : 0x2F; // Read, or DiskFree
            recorder.BeforeRead();
            recorder.NoteRead(&code, 1);
            recorder.CommandBegan(
                {protocol::LookUpCommand(code), 0, row.transfer ? 0 : -1, nullptr, 0});
            if (row.signal) {
                form.CloseOnSignal();
            } else {
                for (const bool answer : row.answers) {
                    QCOMPARE(form.close(), answer);
                    QCOMPARE(form.Comm->Active(), !answer); // kept open: still serving
                }
                if (row.answers.empty())
                    QVERIFY(form.close());
            }
            QCOMPARE(asked, row.asked);
            QVERIFY(form.SettingsWritten());
        }
    }

    // A put of many blocks is many commands: closing between two of them asks too, naming
    // the file and how far it came, while the file is open; once it is closed, or with no
    // file open, the close asks nothing.
    void CloseBetweenCommandsNamesTheFileAndHowFarItCame() {
        WriteAll(FIni, Devices());
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        std::vector<std::string> asked;
        form.AskCloseDuringTransfer = [&](const std::string& question) {
            asked.push_back(question);
            return false;
        };
        qevw::pocket::TPocketDriver pocket(FPty->Master);
        QVERIFY(pocket.Create(2, 0, 0x20, "BIG     BIN").ok);
        QCOMPARE(form.CloseQuestion(), std::string()); // open, nothing written yet
        const std::vector<std::uint8_t> part(233472, 0x5A);
        for (std::size_t at = 0; at < part.size(); at += 239 * 64) // one put, many Writes
            QVERIFY(pocket
                        .Write(2, std::span(part).subspan(
                                      at, std::min<std::size_t>(239 * 64, part.size() - at)))
                        .ok);
        QVERIFY(!form.close()); // between two Writes: asked, and kept open
        QCOMPARE(asked.size(), std::size_t{1});
        QCOMPARE(asked[0],
                 std::string("ポケコンが開いているファイルが 1 個あります: "
                             "A:BIG.BIN (233,472 バイト書き込み済み)。それでも閉じますか?"));
        QVERIFY(form.Comm->Active()); // still serving
        QVERIFY(pocket.Close(2).ok);
        QVERIFY(form.close()); // the file is whole: no question
        QCOMPARE(asked.size(), std::size_t{1});
        QVERIFY(form.SettingsWritten());
    }

    // While the window is hidden in the tray an error is a tray notice, not a box from
    // nowhere; a shown window gets the box.
    void ErrorsWhileHiddenAreTrayNotices() {
        struct TShell : desktop::TNotifyShell {
            std::vector<std::string> notices;
            bool Shell_NotifyIcon(std::uint32_t, const desktop::NOTIFYICONDATA&) override {
                return true;
            }
            desktop::TPoint GetCursorPos() override { return {}; }
            void SetForegroundWindow(vcl::TForm*) override {}
            void TrackPopupMenu(vcl::TPopupMenu&, desktop::TPoint) override {}
            bool ShowNotice(const desktop::NOTIFYICONDATA&, const std::string& title,
                            const std::string& text) override {
                notices.push_back(title + ": " + text);
                return true;
            }
        } shell;
        desktop::SetNotifyShell(&shell);
        WriteAll(FIni, Devices());
        {
            vcl::Application->SetTitle("QEV on Win32");
            TQtApplication application;
            TDriveSet drives;
            TLineService service(drives, FLoop);
            TForm1 form(service);
            form.RouteNotices(application);
            form.FormCreate();
            form.TrIco->SetVisible(true); // offscreen has no tray host: the fake shell is one
            QVERIFY(form.TrIco->Added());
            form.show();
            form.BitBtn2Click(); // OK(&K): into the tray
            QVERIFY(!form.isVisible());
            const vcl::Exception lost("The device was lost.\nI/O error ErrorCode = 1024");
            vcl::Application->HandleException(&form, lost);
            QCOMPARE(shell.notices, std::vector<std::string>{"QEV on Win32: The device was lost."});
            QCOMPARE(application.OpenErrorBoxes(), size_t{0});
            form.DefSizeClick(); // shown again: the box
            vcl::Application->HandleException(&form, lost);
            QCOMPARE(shell.notices.size(), size_t{1});
            QCOMPARE(application.OpenErrorBoxes(), size_t{1});
            QVERIFY(form.close());
        }
        desktop::SetNotifyShell(nullptr);
    }

    // Two instances have two icons that look alike: while another runs, the tip starts with
    // the settings directory; once it has ended, the tip is as before.
    void WhileAnotherInstanceRunsTheTipNamesTheSettingsDirectory() {
        QTemporaryDir runtime;
        QTemporaryDir elsewhere;
        // This program's hold on its settings file, and another program's on another one.
        const auto hold = [&runtime](const std::string& file) {
            auto lock = std::make_unique<TInstanceLock>();
            std::string error;
            const std::optional<TSettingsIdentity> identity = IdentifySettings(file);
            if (!lock->OpenDirectory(runtime.path().toUtf8().constData(), error) || !identity ||
                lock->TryTake(*identity, {static_cast<int>(::getpid()), "qevw", file}, error) !=
                    TInstanceLock::TTake::Taken)
                qWarning("%s: %s", file.c_str(), error.c_str());
            return lock;
        };
        const auto own = hold(FIni);
        auto other = hold(elsewhere.path().toStdString() + "/QevW.Ini");
        QCOMPARE(own->Running().size(), 2u);
        WriteAll(FIni, Devices());
        {
            TDriveSet drives;
            TLineService service(drives, FLoop);
            TForm1 form(service);
            form.SetInstanceLock(own.get());
            form.FormCreate();
            const std::string device = FPty->SlavePath.substr(std::strlen("/dev/"));
            const std::string tip = form.TrIco->TipHelp();
            const std::string first = tip.substr(0, tip.find('\n'));
            // The directory, or as much of its end as fits half the tip.
            const std::string shown = first.rfind("...", 0) == 0 ? first.substr(3) : first;
            QVERIFY2(shown.size() >= 20 && FStartup.ends_with(shown), tip.c_str());
            QVERIFY2(tip.substr(first.size()).rfind("\nCOM1 開いています 9600", 0) == 0,
                     tip.c_str());
            other.reset(); // the other one ends; this one's own hold is no other
            QTRY_COMPARE(form.TrIco->TipHelp(), "COM1 開いています 9600\n" + device);
            QVERIFY(form.close());
        }
    }

    // Each row says its drive, and the square button beside it what it does, to the eye
    // and to a screen reader.
    void DriveRowsSayWhichDriveTheyAre() {
        WriteAll(FIni, Devices());
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        for (int i = 0; i < 3; ++i) {
            const QString drive = QString("%1:").arg(QChar('A' + i));
            auto* label = form.findChild<QLabel*>(QString("DriveLabel%1").arg(i + 1));
            QVERIFY(label != nullptr);
            QCOMPARE(label->text(), drive);
            QVERIFY(label->geometry().right() < form.Edit[i]->geometry().left());
            QCOMPARE(form.Edit[i]->accessibleName(),
                     QString::fromUtf8("ドライブ %1 のディレクトリ").arg(drive));
            const QString choose = QString::fromUtf8("ドライブ %1 のディレクトリを選ぶ").arg(drive);
            QCOMPARE(form.SpeedButton[i]->toolTip(), choose);
            QCOMPARE(form.SpeedButton[i]->accessibleName(), choose);
            QVERIFY(!form.SpeedButton[i]->text().isEmpty());
        }
    }

    // The tray icon's tip tells the line: port, state, speed, the last command, the device.
    void TrayTipShowsTheLineAndTheLastCommand() {
        WriteAll(FIni, Devices() + "[Comm]\nBaudRate=19200\n");
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        const std::string device = FPty->SlavePath.substr(std::strlen("/dev/"));
        QCOMPARE(form.TrIco->TipHelp(), "COM1 開いています 19200\n" + device);
        QVERIFY(FPty->Send({0x2F, 0x00})); // DiskFree of A:
        QTRY_COMPARE(form.TrIco->TipHelp(),
                     "COM1 開いています 19200\n最後: DiskFree ok\n" + device);
        form.Comm->Close();
        std::thread([&form] { form.SetCommandStatus({}); }).join(); // the next text update
        QTRY_COMPARE(form.TrIco->TipHelp(),
                     "COM1 閉じています 19200\n最後: DiskFree ok\n" + device);
        QVERIFY(form.close());
    }

    void VanishedDirectoryStaysInItsDisplayAndIsWrittenBack() {
        WriteAll(FIni, Devices() + "[Qev on Win32]\nDir-B=/qevw/gone/away\n");
        {
            TDriveSet drives;
            TLineService service(drives, FLoop);
            TForm1 form(service);
            form.FormCreate();
            QCOMPARE(Display(form, 1), std::string("/qevw/gone/away"));
            QCOMPARE(std::string(GetPath(drives[1])), FStartup);
            QVERIFY(form.close());
        }
        QVERIFY(ReadAll(FIni).find("Dir-B=/qevw/gone/away\n") != std::string::npos);
    }

    // A drive row whose directory does not exist shows it as missing, to the eye and to a
    // screen reader, until a directory that exists is chosen for it.
    void AMissingDirectoryIsShownAsMissingUntilOneIsChosen() {
        QVERIFY(::mkdir((FStartup + "/sub").c_str(), 0700) == 0);
        WriteAll(FIni, Devices() + "[Qev on Win32]\nDir-B=/qevw/gone/away\nDir-C=" + FStartup +
                           "/later\n");
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        const QString note =
            QString::fromUtf8("ありません: 作成するか、別のディレクトリを選んでください");
        const QColor normal = form.Edit[0]->palette().color(QPalette::Text);
        const auto missing = [&](int i) {
            const QLineEdit* edit = form.Edit[i];
            return edit->toolTip() == note && edit->accessibleDescription() == note &&
                   edit->palette().color(QPalette::Text) != normal;
        };
        QVERIFY(!missing(0));
        QVERIFY(missing(1));
        QVERIFY(missing(2));
        QVERIFY(form.Edit[0]->toolTip().isEmpty());

        TForm2 chooser;
        form.SetDialogs(nullptr, &chooser);
        QTimer::singleShot(0, &chooser, [&] {
            chooser.Edit1->setText(QString::fromStdString(FStartup + "/sub"));
            chooser.BitBtn2->click();
        });
        form.SpeedButtonClick(1);
        QCOMPARE(Display(form, 1), FStartup + "/sub");
        QVERIFY(!missing(1));
        QVERIFY(form.Edit[1]->toolTip().isEmpty());
        QVERIFY(form.Edit[1]->accessibleDescription().isEmpty());
        QCOMPARE(form.Edit[1]->palette().color(QPalette::Text), normal);
        QVERIFY(missing(2)); // the other row is still missing
        QVERIFY(form.close());
    }

    // The close never traps the user: it asks whether to try again (once the cause is
    // mended) or to end without saving, and ends either way.
    void UnwritableSettingsFileAsksRetryOrEndAndEnds() {
        for (const bool retry : {true, false}) {
            WriteAll(FIni, Devices());
            TDriveSet drives;
            TLineService service(drives, FLoop);
            TForm1 form(service);
            form.FormCreate();
            QVERIFY(::unlink(FIni.c_str()) == 0);
            QVERIFY(::mkdir(FIni.c_str(), 0700) == 0); // a directory cannot be replaced by a file
            std::vector<std::string> asked;
            form.AskEndUnsaved = [&](const std::string& error) {
                asked.push_back(error);
                if (!retry)
                    return true;
                ::rmdir(FIni.c_str()); // the user mends the cause and tries again
                WriteAll(FIni, Devices());
                return false;
            };
            QVERIFY(form.close());
            // The file, the reason in words, the next step; the code on a line of its own.
            QCOMPARE(asked, std::vector<std::string>{"設定ファイル " + FIni +
                                                     " に書き込めません: ディレクトリです。"
                                                     "qevw は通常のファイルにだけ書き込みます。"
                                                     "そこにあるものを移すか、-C で別のディレクト"
                                                     "リを選んでください。\nEISDIR"});
            QCOMPARE(form.SettingsWritten(), retry);
            QVERIFY(form.Comm->Handle() < 0);
            if (retry)
                QVERIFY(ReadAll(FIni).find("[Comm]\nPort=1\n") != std::string::npos);
            else
                QVERIFY(::rmdir(FIni.c_str()) == 0);
        }
    }

    void WithoutTrayIconOkMinimisesInsteadOfHiding() {
        WriteAll(FIni, Devices());
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate(); // offscreen: no tray host, so no icon, and no error either
        QVERIFY(!form.TrIco->Added());
        QVERIFY(FErrors.empty());
        form.show();
        form.BitBtn2Click();
        QVERIFY(form.isVisible());
        QTRY_VERIFY(form.isMinimized());
        form.DefSizeClick();
        QTRY_VERIFY(!form.isMinimized());
    }

    void StatusTextsFromTheWatcherNeverWaitAndTheLatestIsShown() {
        WriteAll(FIni, Devices());
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        // The window thread is busy joining: a setter that waited for it would hang here.
        std::thread watcher([&form] {
            for (int i = 0; i < 10000; ++i) {
                form.SetLineStatus(protocol::TLineStatus::Receiving);
                form.SetLineStatus(protocol::TLineStatus::Idle);
            }
            form.SetCommandStatus({protocol::TCommandState::Running, protocol::Frame::Write});
            form.SetDirectoryText(2, "/watcher");
        });
        watcher.join();
        QTRY_COMPARE(form.Panel[3]->text(), QString("Write"));
        QCOMPARE(form.Panel[1]->text(), QString("  "));
        QCOMPARE(Display(form, 2), std::string("/watcher"));
    }

    // Each state the service tells, in the status bar's words, which stay as the original
    // wrote them in either language.
    void EachStatusInThePanelsWords() {
        using protocol::TCommandState;
        using protocol::TLineStatus;
        namespace Frame = protocol::Frame;
        WriteAll(FIni, Devices());
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        const std::pair<TLineStatus, const char*> lines[] = {
            {TLineStatus::Receiving, "sr"},
            {TLineStatus::Sending, "sw"},
            {TLineStatus::Idle, "  "},
            {TLineStatus::UnknownFrame, "UnKnown Command"},
            {TLineStatus::OutOfMemory, "Not enough Memory"},
        };
        const std::pair<protocol::TCommandStatus, const char*> commands[] = {
            {{TCommandState::Running, Frame::Create}, "Create"},
            {{TCommandState::Running, Frame::Open}, "Open"},
            {{TCommandState::Running, Frame::Close}, "Close"},
            {{TCommandState::Running, Frame::Read}, "Read"},
            {{TCommandState::Running, Frame::Write}, "Write"},
            {{TCommandState::Running, Frame::ReadByte}, "Read Byte"},
            {{TCommandState::Running, Frame::WriteByte}, "Write Byte"},
            {{TCommandState::Running, Frame::Verify}, "Veryfy"},
            {{TCommandState::Running, Frame::ReadWord}, "Read Word"},
            {{TCommandState::Running, Frame::Seek}, "Seek"},
            {{TCommandState::Running, Frame::Information}, "Infomation"},
            {{TCommandState::Running, Frame::Attribute}, "Attribute"},
            {{TCommandState::Running, Frame::Rename}, "Rename"},
            {{TCommandState::Running, Frame::Delete}, "Delete"},
            {{TCommandState::Running, Frame::DiskFree}, "DiskFree"},
            {{TCommandState::Running, Frame::Initialize}, "Command Initialize"},
            {{TCommandState::Failed}, "Command Error!"},
            {{TCommandState::TimedOut}, "Time Out"},
            {{TCommandState::ReadingSettings}, "環境ファイルを読み込み"},
            {{TCommandState::WritingSettings}, "環境ファイルを書き込み"},
            {{TCommandState::Idle}, ""},
        };
        const auto check = [&](const char* language) {
            for (const auto& [status, words] : lines) {
                form.Panel[1]->setText("-");
                form.SetLineStatus(status); // the window thread's own: shown at once
                QVERIFY2(form.Panel[1]->text() == QString::fromUtf8(words),
                         (std::string(language) + ": '" + words + "'").c_str());
            }
            for (const auto& [status, words] : commands) {
                form.Panel[3]->setText("-");
                form.SetCommandStatus(status);
                QVERIFY2(form.Panel[3]->text() == QString::fromUtf8(words),
                         (std::string(language) + ": '" + words + "'").c_str());
            }
        };
        check("Japanese");
        QTranslator english;
        QVERIFY(english.load("qevw_en", QEVW_QM_DIR));
        QCoreApplication::installTranslator(&english);
        check("English");
        QCoreApplication::removeTranslator(&english);
    }

    void ChooserStartsAtTheDriveAndOkMovesIt() {
        QVERIFY(::mkdir((FStartup + "/sub").c_str(), 0700) == 0);
        WriteAll(FIni, Devices());
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        TForm2 chooser;
        form.SetDialogs(nullptr, &chooser);
        std::string started;
        QString title, driveShown;
        QTimer::singleShot(0, &chooser, [&] {
            started = chooser.DirectoryListBox1->Directory();
            title = chooser.windowTitle();
            driveShown = chooser.DriveComboBox1->currentText();
            chooser.Edit1->setText(QString::fromStdString(FStartup + "/sub"));
            chooser.BitBtn2->click();
        });
        form.SpeedButtonClick(1);
        QCOMPARE(started, FStartup);
        QCOMPARE(title, QString::fromUtf8("ディレクトリ設定 [B:]")); // the drive it is for
        // The drive box shows the host drive that holds the directory, not another one.
        const std::string holder = driveShown.toStdString();
        QVERIFY2(holder == "/" || FStartup.rfind(holder + "/", 0) == 0, qPrintable(driveShown));
        QCOMPARE(Display(form, 1), FStartup + "/sub");
        QCOMPARE(std::string(GetPath(drives[1])), FStartup + "/sub");
        QCOMPARE(std::string(GetPath(drives[0])), FStartup);
    }

    // The chooser's error for a drive whose directory vanished is shown; it does not leave
    // the click's slot, and the program goes on to write its settings at close.
    void ErrorInAClickIsShownAndTheProgramGoesOn() {
        const std::string sub = FStartup + "/sub";
        QVERIFY(::mkdir(sub.c_str(), 0700) == 0);
        WriteAll(FIni, Devices() + "[Qev on Win32]\nDir-B=" + sub + "\n");
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        TForm2 chooser;
        form.SetDialogs(nullptr, &chooser);
        QVERIFY(::rmdir(sub.c_str()) == 0);
        const std::size_t before = FErrors.size();
        QTest::mouseClick(form.SpeedButton[1], Qt::LeftButton);
        QCOMPARE(FErrors.size(), before + 1);
        QCOMPARE(Display(form, 1), sub);
        QVERIFY(form.close());
        QVERIFY(form.SettingsWritten());
        QVERIFY(ReadAll(FIni).find("Dir-B=" + sub + "\n") != std::string::npos);
    }

    // Right after start Enter is OK(&K)'s (hides, or without a tray host minimises), and the
    // pop-up menu's Ctrl+X ends the program from the window.
    void EnterIsOkAndCtrlXEnds() {
        WriteAll(FIni, Devices());
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.activateWindow();
        QTest::keyClick(&form, Qt::Key_Return);
        QTRY_VERIFY(form.isMinimized() || !form.isVisible());
        form.DefSizeClick();
        QTRY_VERIFY(!form.isMinimized());
        QVERIFY(form.focusWidget() == nullptr || form.focusWidget()->focusPolicy() != Qt::NoFocus);
        QTest::keyClick(&form, Qt::Key_X, Qt::ControlModifier);
        QTRY_VERIFY(!form.isVisible());
        QVERIFY(form.SettingsWritten());
    }

    // While the close waits for the watcher (here a handler held in a host call), the
    // window goes on taking the watcher's texts and running its timers.
    void CloseKeepsTheWindowAliveWhileTheWatcherEnds() {
        WriteAll(FIni, Devices());
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        std::atomic<bool> entered{false}, released{false}, heldToTheEnd{false};
        form.Comm->SetOnCommReceive([&](vcl::TObject*, std::uint16_t) {
            form.SetDirectoryText(1, "/during-close");
            entered.store(true);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!released.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            heldToTheEnd.store(!released.load());
        });
        QVERIFY(FPty->Send({0x2F}));
        QTRY_VERIFY(entered.load());
        bool shownDuringClose = false;
        QTimer::singleShot(50, &form, [&] {
            shownDuringClose = Display(form, 1) == "/during-close";
            released.store(true);
        });
        QVERIFY(form.close());
        QVERIFY(!heldToTheEnd.load()); // the window let it go while the close waited
        QVERIFY(shownDuringClose);
        QVERIFY(ReadAll(FIni).find("Dir-B=/during-close\n") != std::string::npos);
    }

    void DriveChangeWaitsForTheCommandNotTheWindow() {
        QVERIFY(::mkdir((FStartup + "/sub").c_str(), 0700) == 0);
        WriteAll(FIni, Devices() + "[Qev on Win32]\nDir-B=" + FStartup + "\n");
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        protocol::TDriveAccess& access = form.DriveAccess();
        std::thread command([&access] { access.Acquire(protocol::TDriveAccess::DriveMask(1)); });
        command.join(); // a command now holds drive B:
        form.SetDirectoryText(1, "sub");
        form.ReapplyDrive(1); // returns at once
        QCOMPARE(std::string(GetPath(drives[1])), FStartup);
        access.Release(protocol::TDriveAccess::DriveMask(1)); // the command ends: the change runs
        QCOMPARE(std::string(GetPath(drives[1])), FStartup + "/sub");
    }
};

QTEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
