// The monitor window over a recorder fed as the watcher feeds it: rows appear on the timer
// only while the window is shown, a row shows its bytes, Save writes the rows.
#include "app/desktop/MonitorForm.h"
#include "protocol/CommandTable.h"
#include "protocol/FrameCodes.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

// One command as the tap and the file service report it: the frame, the host's reply, how
// the command ended.
void Command(monitor::TLineRecorder& recorder, std::vector<std::uint8_t> in,
             std::vector<std::uint8_t> out,
             protocol::TCommandEnd end = protocol::TCommandEnd::Done) {
    for (auto& b : in) {
        recorder.BeforeRead();
        recorder.NoteRead(&b, 1);
    }
    for (auto& b : out)
        recorder.NoteWrite(&b, 1);
    recorder.CommandEnded(end, 0);
}

} // namespace

class MonitorFormTest : public QObject {
    Q_OBJECT

private slots:
    void RowsAppearWhileShownAndSaveWritesThem() {
        monitor::TLineRecorder recorder;
        TMonitorForm form(recorder);
        form.SetLineInfo([] { return std::string("/dev/ttyUSB0 9600 bit/s"); });
        Command(recorder, {0x22, 0x03}, {0x22, 0x22}); // nobody watching: counted only
        form.show();
        QVERIFY(recorder.Watching());
        QCOMPARE(form.windowTitle(), QString::fromUtf8("通信モニタ"));
        QVERIFY(!form.isModal());

        // From another thread, as the watcher does.
        std::thread watcher([&] {
            Command(recorder, {0x2F, 0x01}, {0x2F, 0x2F, 0x00, 0x10, 0x00});
            Command(recorder, {0x30, 0x00}, {}, protocol::TCommandEnd::UnknownFrame);
        });
        watcher.join();
        QTRY_COMPARE(form.Rows->topLevelItemCount(), 2);
        QTreeWidgetItem* first = form.Rows->topLevelItem(0);
        QCOMPARE(first->text(1), QString("B:"));
        QCOMPARE(first->text(2), QString("DiskFree"));
        QCOMPARE(first->text(4), QString("ok, 4096 bytes free"));
        QCOMPARE(form.Rows->topLevelItem(1)->text(4), QString("unknown frame"));
        QTRY_VERIFY(form.CountersText().contains(QString::fromUtf8("コマンド 3")));
        QVERIFY(form.CountersText().contains(QString::fromUtf8("不明フレーム 1")));
        QCOMPARE(form.LineLabel->text(), QString("/dev/ttyUSB0 9600 bit/s"));

        form.Rows->setCurrentItem(first);
        QVERIFY(form.Bytes->toPlainText().contains("  in:\n    2F 01\n  out:\n    2F 2F 00 10 00"));

        QTemporaryDir dir;
        const QString file = dir.filePath("trace.txt");
        QVERIFY(form.SaveTo(file));
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(saved.readAll());
        QVERIFY(text.contains("B:  DiskFree  ok, 4096 bytes free  in 2 out 5"));
        QVERIFY(text.contains("0x00  0x30  unknown frame  in 2 out 0"));
        QVERIFY(text.contains("    2F 2F 00 10 00\n"));
        QVERIFY(!form.SaveTo(dir.filePath("no/such/dir/trace.txt")));

        form.hide();
        QVERIFY(!recorder.Watching());
        Command(recorder, {0x22, 0x03}, {0x22, 0x22});
        monitor::TCommandRecord record;
        QVERIFY(!recorder.Take(record)); // hidden: nothing handed over
    }

    // The running line of a transfer names the handle's file as its Open named it, in the
    // names' code page; a handle the activity does not know is shown as a handle alone.
    void TheRunningLineNamesTheFile() {
        const struct {
            bool known; // the Open was seen
            int codepage;
            const char* packed;
            QString shown;
        } rows[] = {
            {true, 0, "DATA    TXT", QString::fromUtf8("実行中: #3 B:DATA.TXT Read　ブロック 1")},
            {true, 932, "\x93\xFA\x96\x7B    TXT",
             QString::fromUtf8("実行中: #3 B:日本.TXT Read　ブロック 1")},
            {false, 0, "DATA    TXT", QString::fromUtf8("実行中: #3 Read　ブロック 1")},
        };
        for (const auto& row : rows) {
            monitor::TLineRecorder recorder;
            monitor::TOpenFileActivity files;
            files.SetCodepage(row.codepage);
            TMonitorForm form(recorder);
            form.SetOpenFiles(&files);
            form.show();
            const char* name = row.packed;
            if (row.known) {
                files.CommandBegan({protocol::LookUpCommand(protocol::Frame::Open), 1, 3, name, 1});
                files.CommandEnded(protocol::TCommandEnd::Done, 0);
            }
            std::uint8_t frame[] = {protocol::Frame::Read, 3};
            for (auto& b : frame) {
                recorder.BeforeRead();
                recorder.NoteRead(&b, 1);
            }
            const protocol::TCommandStart read{protocol::LookUpCommand(protocol::Frame::Read), 1, 3,
                                               nullptr, 0};
            recorder.CommandBegan(read);
            files.CommandBegan(read);
            recorder.BlockMoved(protocol::TBlockDirection::ToPocket, 64,
                                protocol::TBlockAnswer::Taken);
            QTRY_VERIFY2(form.LiveLabel->text().startsWith(row.shown),
                         qPrintable(form.LiveLabel->text()));
            recorder.CommandEnded(protocol::TCommandEnd::Done, 0);
            QTRY_COMPARE(form.LiveLabel->text(), QString::fromUtf8("待機中"));
        }
    }

    // At the window's smallest size every counter has the room of its whole text on one
    // line.
    void CountersNeverBreakAtTheSmallestSize() {
        monitor::TLineRecorder recorder;
        TMonitorForm form(recorder);
        form.show();
        std::vector<std::uint8_t> many{0x2F, 0x01};
        for (int i = 0; i < 20; ++i)
            Command(recorder, many, {0x2F, 0x2F, 0x00, 0x10, 0x00});
        QTRY_VERIFY(form.CountersText().contains(QString::fromUtf8("コマンド 20")));
        form.resize(form.minimumSizeHint());
        QCoreApplication::processEvents();
        QCOMPARE(form.size(), form.minimumSizeHint());
        for (const QLabel* label : form.CounterLabels) {
            QVERIFY(!label->wordWrap());
            if (!label->isHidden())
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        }
    }

    // The list follows the newest row unless the user has scrolled away from the end; a
    // change of the list's size (a wide row's horizontal bar, a smaller window) keeps it
    // at the end.
    void TheListFollowsTheNewestRowUntilTheUserScrollsAway() {
        monitor::TLineRecorder recorder;
        TMonitorForm form(recorder);
        form.resize(700, 500);
        form.show();
        QScrollBar* bar = form.Rows->verticalScrollBar();
        // A row wider than the list brings the horizontal bar: the list is shorter then.
        std::vector<std::uint8_t> wide{0x21, 0x00, 0x01};
        wide.insert(wide.end(), 200, 'W');
        wide.push_back(0x00);
        const auto commands = [&](int n, bool wideFirst = false) {
            const int before = form.Rows->topLevelItemCount();
            for (int i = 0; i < n; ++i)
                Command(recorder,
                        wideFirst && i == 0 ? wide : std::vector<std::uint8_t>{0x2F, 0x01},
                        {0x2F, 0x2F, 0x00, 0x10, 0x00});
            QTRY_COMPARE(form.Rows->topLevelItemCount(), before + n);
            QCoreApplication::processEvents(); // the list's layout after the rows
        };
        const auto atEnd = [&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); };
        commands(60);
        QTRY_VERIFY(atEnd());
        commands(2, true);
        QTRY_VERIFY(atEnd());
        form.resize(700, 350);
        QTRY_VERIFY(atEnd());
        commands(5);
        QTRY_VERIFY(atEnd());

        bar->setValue(bar->maximum() / 2); // the user scrolls up to read
        const int reading = bar->value();
        commands(5);
        QCOMPARE(bar->value(), reading);
        form.resize(700, 400);
        QCoreApplication::processEvents();
        QVERIFY(!atEnd());

        bar->setValue(bar->maximum()); // and back to the end: it follows again
        commands(5);
        QTRY_VERIFY(atEnd());
    }
};

QTEST_MAIN(MonitorFormTest)
#include "MonitorFormTest.moc"
