// The monitor window over a recorder fed as the watcher feeds it: rows appear on the timer
// only while the window is shown, a row shows its bytes, Save writes the rows.
#include "app/MonitorForm.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

// One command as the tap and the file service report it: the frame, the host's reply, how
// the command ended.
void Command(qevw::TLineRecorder& recorder, std::vector<std::uint8_t> in,
             std::vector<std::uint8_t> out, qevw::TCommandEnd end = qevw::TCommandEnd::Done) {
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
        qevw::TLineRecorder recorder;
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
            Command(recorder, {0x30, 0x00}, {}, qevw::TCommandEnd::UnknownFrame);
        });
        watcher.join();
        QTRY_COMPARE(form.Rows->topLevelItemCount(), 2);
        QTreeWidgetItem* first = form.Rows->topLevelItem(0);
        QCOMPARE(first->text(1), QString("B:"));
        QCOMPARE(first->text(2), QString("DiskFree"));
        QCOMPARE(first->text(4), QString("ok, 4096 bytes free"));
        QCOMPARE(form.Rows->topLevelItem(1)->text(4), QString("unknown frame"));
        QTRY_VERIFY(form.CountersLabel->text().contains(QString::fromUtf8("コマンド 3")));
        QVERIFY(form.CountersLabel->text().contains(QString::fromUtf8("不明フレーム 1")));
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
        qevw::TCommandRecord record;
        QVERIFY(!recorder.Take(record)); // hidden: nothing handed over
    }
};

QTEST_MAIN(MonitorFormTest)
#include "MonitorFormTest.moc"
