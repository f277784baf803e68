/*
 * Drives the application-wide exception handler as calling code would and checks both places an
 * error shows up: message boxes on the window side and one joined line per message on standard
 * error. A test creates its own TQtApplication, passes messages through
 * vcl::Application->HandleException, then compares the count of open boxes, the visible
 * QMessageBox widgets and the captured text. The standard error tests need the capture to be live
 * before the first message is handled. The last two tests cover the tray shell: how its clicks
 * translate to message numbers, and that it refuses an icon when there is no tray.
 */
#include "app/desktop/QtApplication.h"
#include "app/desktop/NotifyShell_qt.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// Everything written to standard error while it lives.
class TStderrCapture {
public:
    // Flushing first sends text already buffered to the old destination, so it can't turn up in
    // the capture. The duplicate of descriptor 2 is kept so that Restore can put it back.
    TStderrCapture() {
        std::fflush(stderr);
        FSaved = ::dup(2);
        FFile = std::tmpfile();
        ::dup2(::fileno(FFile), 2);
    }
    ~TStderrCapture() { Restore(); }
    // Asking for the text ends the capture, so anything written to standard error afterwards is
    // not included. Call it after the last message under test.
    QString Text() {
        Restore();
        std::rewind(FFile);
        QByteArray all;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, FFile)) > 0)
            all.append(buf, static_cast<qsizetype>(n));
        return QString::fromUtf8(all);
    }

private:
    // Runs from both Text and the destructor; FSaved set to -1 makes the second run do nothing.
    // The flush must come before the switch back, or buffered text would miss the temporary file.
    void Restore() {
        if (FSaved >= 0) {
            std::fflush(stderr);
            ::dup2(FSaved, 2);
            ::close(FSaved);
            FSaved = -1;
        }
    }
    int FSaved = -1;
    std::FILE* FFile = nullptr;
};

// The visibility check leaves out a box that was closed but still exists as a widget, so the
// result holds just what a user would see.
QList<QMessageBox*> ErrorBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible())
            boxes.append(box);
    return boxes;
}

} // namespace

class QtApplicationTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function. The title set here is the one the boxes are
    // expected to carry.
    void init() { vcl::Application->SetTitle("QEV on Win32"); }

    // Three messages with two different texts give two boxes and two lines: the repeat is dropped
    // from standard error as well while its box is open.
    void SameMessageOpensOneBoxUntilItCloses() {
        TQtApplication application;
        TStderrCapture err;
        vcl::Application->HandleException(nullptr, vcl::Exception("オープンエラー ErrorCode = -1"));
        vcl::Application->HandleException(nullptr, vcl::Exception("オープンエラー ErrorCode = -1"));
        vcl::Application->HandleException(
            nullptr, vcl::Exception("入出力エラー ErrorCode = 8\n/dev/ttyUSB0"));
        QCOMPARE(application.OpenErrorBoxes(), size_t{2});
        QCOMPARE(ErrorBoxes().size(), 2);
        for (QMessageBox* box : ErrorBoxes())
            QCOMPARE(box->windowTitle(), QString("QEV on Win32"));
        // One line per message: a message of two lines is joined.
        QCOMPARE(
            err.Text(),
            QString("オープンエラー ErrorCode = -1\n入出力エラー ErrorCode = 8 / /dev/ttyUSB0\n"));

        for (QMessageBox* box : ErrorBoxes())
            if (box->text().startsWith("オープン"))
                box->button(QMessageBox::Ok)->click();
        // The count may drop only after some events have run, so this retries while processing
        // events instead of comparing once.
        QTRY_COMPARE(application.OpenErrorBoxes(), size_t{1});
        vcl::Application->HandleException(nullptr, vcl::Exception("オープンエラー ErrorCode = -1"));
        QCOMPARE(application.OpenErrorBoxes(), size_t{2}); // closed, so it may open again
    }

    void ErrorFromAnotherThreadNeverWaitsForTheWindow() {
        TQtApplication application;
        // The window thread is busy joining: a handler that waited for it would hang here.
        std::thread watcher([] {
            vcl::Application->HandleException(nullptr,
                                              vcl::Exception("入出力エラー ErrorCode = 16"));
        });
        watcher.join();
        // Still zero after the join: the message waits for this thread's event loop. The retry
        // below runs that loop, and the box then opens.
        QCOMPARE(application.OpenErrorBoxes(), size_t{0});
        QTRY_COMPARE(application.OpenErrorBoxes(), size_t{1});
        QCOMPARE(ErrorBoxes().first()->text(), QString("入出力エラー ErrorCode = 16"));
    }

    // The code for reports goes under the box's details; standard error keeps the line whole.
    void TheCodeGoesUnderTheDetails() {
        // In the first three rows the last line holds a code and is split off. "two lines" shows
        // that a second line alone is not enough: without a code the text stays whole and the
        // details are empty.
        const struct {
            const char* message;
            const char* sentence;
            const char* details;
        } rows[] = {
            {"ポート /dev/ttyUSB0 は使用中です。\nオープンエラー ErrorCode = -1 (EBUSY)",
             "ポート /dev/ttyUSB0 は使用中です。", "オープンエラー ErrorCode = -1 (EBUSY)"},
            {"The device was lost.\nI/O error ErrorCode = 1024", "The device was lost.",
             "I/O error ErrorCode = 1024"},
            {"設定ファイル x に書き込めません。\nEACCES", "設定ファイル x に書き込めません。",
             "EACCES"},
            {"one line", "one line", ""},
            {"two lines\n/dev/ttyUSB0", "two lines\n/dev/ttyUSB0", ""}, // no code: both shown
        };
        for (const auto& row : rows) {
            const auto [sentence, details] = SplitDetails(row.message);
            QCOMPARE(sentence, std::string(row.sentence));
            QCOMPARE(details, std::string(row.details));
        }
        // The same split seen through the handler: the sentence becomes the box's text and the
        // code its detailed text, while standard error joins both with " / ".
        TQtApplication application;
        TStderrCapture err;
        vcl::Application->HandleException(
            nullptr, vcl::Exception("The device was lost.\nI/O error ErrorCode = 1024"));
        QCOMPARE(ErrorBoxes().size(), 1);
        QCOMPARE(ErrorBoxes().first()->text(), QString("The device was lost."));
        QCOMPARE(ErrorBoxes().first()->detailedText(), QString("I/O error ErrorCode = 1024"));
        QCOMPARE(err.Text(), QString("The device was lost. / I/O error ErrorCode = 1024\n"));
        ErrorBoxes().first()->button(QMessageBox::Ok)->click();
    }

    // A route that tells the user (a tray notice) takes the place of the box; standard error
    // has the message all the same.
    void ARouteThatTellsTakesThePlaceOfTheBox() {
        TQtApplication application;
        std::vector<std::string> routed;
        bool tells = true;
        // The route captures tells by reference, so the test can change its answer later without
        // setting a new route. It gets the message whole, with its line break.
        application.SetNoticeRoute([&](const std::string& message) {
            routed.push_back(message);
            return tells;
        });
        TStderrCapture err;
        vcl::Application->HandleException(nullptr, vcl::Exception("lost\nErrorCode = 1024"));
        QCOMPARE(routed, std::vector<std::string>{"lost\nErrorCode = 1024"});
        QCOMPARE(application.OpenErrorBoxes(), size_t{0});
        tells = false; // the window is shown again
        // The same text again, now with a route that returns false: the box opens. The first
        // message opened none, so it doesn't count as a repeat.
        vcl::Application->HandleException(nullptr, vcl::Exception("lost\nErrorCode = 1024"));
        QCOMPARE(application.OpenErrorBoxes(), size_t{1});
        QCOMPARE(err.Text(), QString("lost / ErrorCode = 1024\nlost / ErrorCode = 1024\n"));
        ErrorBoxes().first()->button(QMessageBox::Ok)->click();
    }

    // A single click must give a pair of numbers in this order, a double click just one.
    void ShellClicksBecomeTheMouseMessagesOfATrayIcon() {
        using desktop::TQtNotifyShell;
        QCOMPARE(TQtNotifyShell::MouseMessages(QSystemTrayIcon::Context),
                 (std::vector<std::intptr_t>{516, 517}));
        QCOMPARE(TQtNotifyShell::MouseMessages(QSystemTrayIcon::Trigger),
                 (std::vector<std::intptr_t>{513, 514}));
        QCOMPARE(TQtNotifyShell::MouseMessages(QSystemTrayIcon::DoubleClick),
                 (std::vector<std::intptr_t>{515}));
        QCOMPARE(TQtNotifyShell::MouseMessages(QSystemTrayIcon::MiddleClick),
                 (std::vector<std::intptr_t>{519, 520}));
    }

    void WithoutATrayHostTheShellRefusesTheIcon() {
        desktop::TQtNotifyShell shell;
        vcl::TIcon picture;
        picture.LoadFromData("png");
        desktop::NOTIFYICONDATA data;
        data.uID = 1;
        data.hIcon = &picture;
        data.uFlags = 7;
        // The add fails, and a modify after the failed add must fail too instead of reporting an
        // icon that isn't there.
        QVERIFY(!shell.Shell_NotifyIcon(desktop::NIM_ADD, data)); // offscreen: no tray
        QVERIFY(!shell.Shell_NotifyIcon(desktop::NIM_MODIFY, data));
    }
};

QTEST_MAIN(QtApplicationTest)
#include "QtApplicationTest.moc"
