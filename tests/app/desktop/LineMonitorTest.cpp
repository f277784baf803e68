// The line monitor in the real main window: the file service served on a pty, the pocket
// computer's driver on its master; the window opened from the tray menu or its shortcut;
// rows appear, Save writes them; the [Monitor] settings.
#include "app/desktop/MainForm.h"
#include "drives/DriveContext.h"
#include "tests/app/desktop/StartupDirTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyPair.h"
#include "tools/PocketDriver.h"
#include "vcl/Forms.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using qevw::testsupport::ReadAll;

} // namespace

// Each test writes the settings file first, then builds drives, service and form in that order,
// and FormCreate reads the settings and opens COM1 on the pty's slave. The test plays the pocket
// computer on the master. Rows and labels are filled in through the event loop, so checks that
// follow line traffic use the QTRY macros, which keep that loop running while they wait.
class LineMonitorTest : public TStartupDirTest {
    Q_OBJECT

    void WriteSettings(const std::string& extra) {
        // The stream is a temporary, so the file is flushed and closed when the statement ends,
        // before any form reads it. Extra text must bring its own section header, or its keys
        // would fall under [Comm].
        std::ofstream(FIni, std::ios::binary)
            << "[Devices]\nCOM1=" << FPty->SlavePath << "\n[Comm]\nParity=0\n"
            << extra;
    }

private slots:
    void init() {
        // A failed check inside EnterStartupDir returns only from that function, hence the test of
        // currentTestFailed before going on. The handler passed in drops the errors it is given.
        EnterStartupDir([](vcl::TObject*, const std::exception&) {});
        if (QTest::currentTestFailed())
            return;
        // 300 bytes do not fit in one block of the Read reply: they travel as 128 + 128 + 44,
        // which gives the three blocks and three acks checked later.
        std::ofstream(FStartup + "/DATA.TXT") << std::string(300, 'q');
    }
    // Qt Test runs this after every test, also after one that a failed check ended early.
    void cleanup() { LeaveStartupDir(); }

    void RowsOfAServedLineAppearAndSaveWritesThem() {
        WriteSettings("");
        std::ofstream(FStartup + "/long name file.text") << "x"; // listed under an alias
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        QVERIFY(form.Comm->Handle() >= 0);
        // The tray menu has it right after the communication settings.
        const auto& items = form.pm->Items;
        const auto settings = std::find_if(items.begin(), items.end(),
                                           [](const auto& i) { return i.Caption == "通信設定"; });
        // The second half guards the next lines, which dereference the item after the one found.
        QVERIFY(settings != items.end() && settings + 1 != items.end());
        QCOMPARE((settings + 1)->Caption, std::string("通信モニタ"));
        (settings + 1)->OnClick();
        TMonitorForm* monitor = form.MonitorWindow().Form();
        QVERIFY(monitor->isVisible());

        qevw::pocket::TPocketDriver pocket(FPty->Master);
        QVERIFY(pocket.Open(3, 0, 1, qevw::pocket::PackName("DATA.TXT")).ok);
        const auto read = pocket.Read(3, 300);
        QVERIFY(read.ok);
        QCOMPARE(read.data.size(), std::size_t{300});
        QVERIFY(pocket.Close(3).ok);
        // One row per command: Open, Read, Close. The driver already has its replies, but the
        // window may not have the rows yet.
        QTRY_COMPARE(monitor->Rows->topLevelItemCount(), 3);
        QTreeWidgetItem* open = monitor->Rows->topLevelItem(0);
        QCOMPARE(open->text(1), QString("#3 A:"));
        QCOMPARE(open->text(2), QString("Open"));
        QCOMPARE(open->text(3), QString("\"DATA    TXT\" mode 1"));
        QCOMPARE(open->text(4), QString("ok"));
        QTreeWidgetItem* transfer = monitor->Rows->topLevelItem(1);
        QCOMPARE(transfer->text(2), QString("Read"));
        QCOMPARE(transfer->text(3), QString("length 300"));
        QCOMPARE(transfer->text(5), QString("9")); // frame, length and three acks
        // 308 bytes: one byte before the blocks, 300 of data, two more for each of the three
        // blocks, and one at the end. The saved text must give the same 308.
        QCOMPARE(transfer->text(6), QString::number(1 + 300 + 3 * 2 + 1));
        QTRY_VERIFY(monitor->CountersText().contains(QString::fromUtf8("ブロック 3")));
        QVERIFY(monitor->CountersText().contains(QString::fromUtf8("コマンド 3")));
        QVERIFY(monitor->TimesLabel->text().contains(QString::fromUtf8("回線の往復")));
        // A dash in place of the number would mean that no round trip had been measured.
        QVERIFY(!monitor->TimesLabel->text().contains(QString::fromUtf8("往復 - ms")));
        QVERIFY(monitor->LineLabel->text().contains(QString::fromStdString(FPty->SlavePath)));
        // A pty has no latency timer and grants no low-latency mode: nothing is said of it.
        QVERIFY2(!monitor->LineLabel->text().contains(QString::fromUtf8("低遅延")),
                 qPrintable(monitor->LineLabel->text()));
        QVERIFY(!monitor->LineLabel->text().contains("latency"));
        // The blank is dropped, the name cut to six letters plus ~1, and the extension to three
        // letters. DATA.TXT already fits the short form, so the count is 1.
        QTRY_VERIFY(monitor->DrivesLabel->text().contains(
            QString::fromUtf8("A: 別名 1 件: LONGNA~1.TEX = long name file.text")));
        // The settings name no directories, so every drive starts in the start-up directory and C:
        // has the same single alias.
        QVERIFY(monitor->DrivesLabel->text().contains(QString::fromUtf8("C: 別名 1 件")));

        // Selecting a row is what fills the Bytes pane, so this must come before the pane is read.
        monitor->Rows->setCurrentItem(transfer);
        // 23 is Read and 03 the handle; 2C 01 is the length, low byte first: 0x012C = 300. The
        // three 20s are the acks, one for each block.
        QVERIFY(monitor->Bytes->toPlainText().contains("  in:\n    23 03 00 2C 01 00 20 20 20\n"));
        const QString saved = QString::fromStdString(FStartup + "/saved.txt");
        QVERIFY(monitor->SaveTo(saved));
        const std::string text = ReadAll(saved.toStdString());
        QVERIFY(text.find("#3 A:  Open  \"DATA    TXT\" mode 1  ok  in 15 out 2") !=
                std::string::npos);
        QVERIFY(text.find("#3  Read  length 300  ok  in 9 out 308") != std::string::npos);
        QVERIFY(text.find("#3  Close  ok  in 2 out 2") != std::string::npos);
        // The reply starts with the command's code, then 80, the first block's 128 bytes, then the
        // file's own data, 71 being 'q'.
        QVERIFY(text.find("  out:\n    23 80 71 71") != std::string::npos);
        // The monitor is left open on purpose: closing the main window must take it along and
        // still record it as open.
        QVERIFY(form.close());
        QVERIFY(!monitor->isVisible());
        // It was open at the end: it opens with the program next time.
        QVERIFY(ReadAll(FIni).find("[Monitor]\nOpen=1\n") != std::string::npos);
    }

    // Every state of the latency mode and the adapter's timer, in the window's words.
    void TheLatencyIsToldFromItsState() {
        using line::TLatencyState;
        // A refused mode is reported only when the adapter has a timer, so the second row is empty
        // and the third is not. A timer of -1 goes with the error text, and 1 against 16 shows the
        // present value beside the one to be restored.
        const struct {
            bool low;
            TLatencyState timer;
            const char* text;
        } rows[] = {
            {true, {}, "低遅延モード: 有効"},
            {false, {}, ""}, // no timer, no mode (a pty): nothing to tell
            {false,
             {true, 1, 1, false, true, ""},
             "低遅延モード: 認められませんでした; 遅延タイマ: 1 ms"},
            {true,
             {true, -1, -1, false, false, "/sys/latency_timer: Permission denied"},
             "低遅延モード: 有効; 遅延タイマ: 読めません (/sys/latency_timer: Permission denied)"},
            {true,
             {true, 1, 16, true, true, ""},
             "低遅延モード: 有効; 遅延タイマ: 1 ms (元は 16 ms、終了時に戻します)"},
            {false,
             {true, 16, 16, false, false, ""},
             "低遅延モード: 認められませんでした; 遅延タイマ: 16 ms、書き換えられません: udev "
             "の規則で設定できます (README)"},
            {true, {true, 1, 1, false, true, ""}, "低遅延モード: 有効; 遅延タイマ: 1 ms"},
        };
        // LatencyText is static and needs neither form nor port, so states that a pty cannot
        // produce can be checked here.
        for (const auto& row : rows)
            QCOMPARE(QString::fromStdString(TLineMonitor::LatencyText({row.low, row.timer})),
                     QString::fromUtf8(row.text));
    }

    void TheShortcutOpensItAndTheSettingsKeepItOpen() {
        WriteSettings("[Monitor]\nOpen=1\n");
        {
            // The inner scope destroys the first form and service before the second pair opens the
            // same pty and reads the file the first one wrote.
            TDriveSet drives;
            TLineService service(drives, FLoop);
            TForm1 form(service);
            form.FormCreate();
            QVERIFY(form.MonitorWindow().Form()->isVisible());
            // The monitor has to be closed before the main window, since the state at the main
            // window's close is what gets written: Open=0.
            form.MonitorWindow().Form()->close();
            QVERIFY(form.close());
        }
        QVERIFY(ReadAll(FIni).find("[Monitor]\nOpen=0\n") != std::string::npos);
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        QVERIFY(!form.MonitorWindow().Form()->isVisible());
        form.show();
        QApplication::setActiveWindow(&form);
        // A shortcut fires only in the active window, so the key must not be sent before
        // activation has arrived.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(&form, Qt::Key_M, Qt::ControlModifier);
        QTRY_VERIFY(form.MonitorWindow().Form()->isVisible());
        QVERIFY(form.close());
    }

    void AnUnpluggedDeviceIsCounted() {
        WriteSettings("[Monitor]\nOpen=1\n");
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        TMonitorForm* monitor = form.MonitorWindow().Form();
        QVERIFY(monitor->isVisible());
        // The starting count of 0 shows that the later 1 comes from this loss alone.
        QVERIFY(monitor->CountersText().contains(QString::fromUtf8("デバイスの喪失 0")));
        // Closing the master hangs up the slave that the service holds open.
        FPty->CloseMaster(); // as an unplugged adapter
        QTRY_VERIFY(monitor->CountersText().contains(QString::fromUtf8("デバイスの喪失 1")));
        QTRY_VERIFY(monitor->LineLabel->text().contains(QString::fromUtf8("デバイスがありません")));
        QVERIFY(form.close());
    }

    // The port closed and opened again (the settings dialog's OK, a replugged adapter), the
    // window closed and shown again: the rows from before stay, the next ones follow them.
    void RowsAreKeptAcrossAReopenOfThePort() {
        WriteSettings("[Monitor]\nOpen=1\n");
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        TMonitorForm* monitor = form.MonitorWindow().Form();
        QVERIFY(monitor->isVisible());
        qevw::pocket::TPocketDriver pocket(FPty->Master);
        QVERIFY(pocket.DiskFree(0).ok);
        // Waiting here makes sure the first row is in the window before the port closes.
        QTRY_COMPARE(monitor->Rows->topLevelItemCount(), 1);
        form.Comm->Close();
        QTRY_VERIFY(monitor->LineLabel->text().contains(QString::fromUtf8("ポートは閉じています")));
        form.Comm->Open();
        QVERIFY(form.Comm->Handle() >= 0);
        // The driver stays on the same master throughout; only the service's end was closed and
        // reopened. Drive 1 is B:, which tells this row from the first.
        QVERIFY(pocket.DiskFree(1).ok);
        QTRY_COMPARE(monitor->Rows->topLevelItemCount(), 2);
        QCOMPARE(monitor->Rows->topLevelItem(0)->text(1), QString("A:"));
        QCOMPARE(monitor->Rows->topLevelItem(1)->text(1), QString("B:"));
        monitor->close(); // and the window closed and opened again
        form.MonitorWindow().Show();
        // Show must bring back the same window object, as a new one would start without the
        // earlier rows.
        QCOMPARE(form.MonitorWindow().Form(), monitor);
        QCOMPARE(monitor->Rows->topLevelItemCount(), 2);
        QVERIFY(form.close());
    }

    void ATraceFileGetsTheRowsWithoutTheWindow() {
        const std::string trace = FStartup + "/trace.txt";
        // TraceLimit counts KiB, so 1 means 1024 bytes. Open is absent, which leaves the window
        // hidden.
        WriteSettings("[Monitor]\nTraceFile=" + trace + "\nTraceLimit=1\n");
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        QVERIFY(!form.MonitorWindow().Form()->isVisible());
        qevw::pocket::TPocketDriver pocket(FPty->Master);
        QVERIFY(pocket.DiskFree(0).ok);
        QTRY_VERIFY(ReadAll(trace).find("A:  DiskFree  ok, ") != std::string::npos);
        QVERIFY(ReadAll(trace).find("  out:\n    2F 2F ") != std::string::npos);
        // Together with the first command that makes 13, about 1300 bytes: more than one limit,
        // less than two.
        for (int i = 0; i < 12; ++i) // about 100 bytes a command: past 1 KiB it turns over once
            QVERIFY(pocket.DiskFree(0).ok);
        QTRY_VERIFY(std::ifstream(trace + ".1").good());
        // After the turnover the older rows are in trace.txt.1, and the current file has to stay
        // within 1024 bytes.
        QVERIFY(ReadAll(trace).size() <= 1024);
        QVERIFY(form.close());
    }
};

// Supplies main with a QApplication, which the widgets need, and runs each private slot as a test.
// The class is declared in a .cpp file, so its moc output has to be included below.
QTEST_MAIN(LineMonitorTest)
#include "LineMonitorTest.moc"
