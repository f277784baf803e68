// The directory chooser over real temporary directories: what ChooseDirectory returns and
// hands back for each way the dialog closes, typed paths, the drive box and the list.
#include "app/desktop/Chooser.h"
#include "tests/app/desktop/ModalDeadline.h"

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// What the application's exception handler received, copied into values because the exception
// itself is only a reference inside the handler. Sender is compared by address and not followed.
struct TCaught {
    bool InOutError;
    std::string Message;
    vcl::TObject* Sender;
};

// Returns an empty string when getcwd fails, for instance because the path does not fit the
// buffer.
std::string WorkingDirectory() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Paths stay std::string here and are decoded as UTF-8 where a widget's text or a Qt call needs a
// QString.
QString Q(const std::string& path) {
    return QString::fromStdString(path);
}

} // namespace

// Qt Test runs the private slots as cases. A slot named with _data supplies the rows for the slot
// of the same name, and init and cleanup run around every row, so no row sees the dialog or the
// directory tree of another.
class ChooserTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void Form();
    void ControlPlaces_data();
    void ControlPlaces();
    void LayoutFollowsTheSize();
    void OkWithoutTyping();
    void CancelKeepsChosenDir_data();
    void CancelKeepsChosenDir();
    void TypedThenEnter_data();
    void TypedThenEnter();
    void TypedThenCancelMovesList();
    void CloseBoxDoesNotAccept_data();
    void CloseBoxDoesNotAccept();
    void BadStartRaisesBeforeShowing_data();
    void BadStartRaisesBeforeShowing();
    void BadTypedPathReported_data();
    void BadTypedPathReported();
    void StartAtListDirectoryKeepsEdit();
    void DriveBoxMovesList();
    void DriveBoxDuringShowing();
    void ListEntries();
    void EntryOpens_data();
    void EntryOpens();
    void MountedVolumes();
    void WorkingDirectoryUntouched();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ChooseDirectory(start) with act run once the modal loop runs; a dialog still open after
    // the deadline is closed and the case fails.
    bool Choose(const std::string& start, const std::function<void()>& act);
    void Type(const std::string& text);
    // An empty argument gives the root itself, without a trailing slash, so the result can be
    // compared exactly with what the dialog reports.
    std::string Dir(const std::string& relative) const {
        return relative.empty() ? FRoot : FRoot + "/" + relative;
    }

    std::unique_ptr<QTemporaryDir> FTemp;
    // The dialog's answers have symbolic links resolved, so a root that itself ran through a link
    // would never match them.
    std::string FRoot; // canonical
    std::string FStartCwd;
    std::unique_ptr<TForm2> FDlg;
    std::vector<TCaught> FCaught;
    // Show events of the dialog since init, counted by eventFilter. Zero proves that a failed call
    // never showed it.
    int FShows = 0;
    // Handed to RunWithDeadline by reference. A dialog closed by the deadline can return false
    // just as a cancelled one does, so cases that expect false check this first.
    bool FTimedOut = false;
};

// Taken before the first dialog exists, as the reference for WorkingDirectoryUntouched.
void ChooserTest::initTestCase() {
    FStartCwd = WorkingDirectory();
}

// Builds the tree, then HOME, then the dialog. The tree has a nested directory, a dot name, a
// plain file and a link to a directory, so that each can be told apart in the list and as a typed
// path.
void ChooserTest::init() {
    FTemp = std::make_unique<QTemporaryDir>();
    QVERIFY(FTemp->isValid());
    FRoot = QFile::encodeName(QDir(FTemp->path()).canonicalPath()).toStdString();
    QDir root(Q(FRoot));
    for (const char* dir : {"a", "a/deep", "b", ".hidden", "home"})
        QVERIFY(root.mkpath(dir));
    QFile file(Q(Dir("f.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QFile::link(Q(Dir("b")), Q(Dir("link"))));
    // Set before the dialog is built: the drive box cases expect this directory as entry 1, right
    // after "/".
    qputenv("HOME", QByteArray::fromStdString(Dir("home")));

    // A new dialog for every row, because Accepted and ChosenDir outlive a ChooseDirectory call
    // and would carry over.
    FDlg = std::make_unique<TForm2>();
    FDlg->installEventFilter(this);
    FCaught.clear();
    FShows = 0;
    FTimedOut = false;
    vcl::Application->SetOnException([this](vcl::TObject* sender, const std::exception& e) {
        // The pointer form of dynamic_cast yields null for another exception type, so an
        // unexpected error is still recorded, with InOutError false.
        FCaught.push_back({dynamic_cast<const vcl::EInOutError*>(&e) != nullptr, e.what(), sender});
    });
}

// The handler goes first, since its lambda holds this and would go on recording while the dialog
// is torn down. The dialog goes before the directories its list refers to.
void ChooserTest::cleanup() {
    vcl::Application->SetOnException(nullptr);
    FDlg.reset();
    FTemp.reset();
}

bool ChooserTest::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FDlg.get() && event->type() == QEvent::Show)
        ++FShows;
    // The base class returns false, which lets the event go on to the dialog. Returning true would
    // swallow the show event that is only meant to be counted.
    return QObject::eventFilter(watched, event);
}

// An exception from ChooseDirectory leaves through here to the caller; BadStartRaisesBeforeShowing
// depends on that.
bool ChooserTest::Choose(const std::string& start, const std::function<void()>& act) {
    return RunWithDeadline(FDlg.get(), FTimedOut, act,
                           [&] { return FDlg->ChooseDirectory(start); });
}

// Replaces the whole text through key events, so the edit box sees a user typing. A plain setText
// does not count as an edit by the user in Qt.
void ChooserTest::Type(const std::string& text) {
    FDlg->Edit1->selectAll();
    QTest::keyClick(FDlg->Edit1, Qt::Key_Delete);
    QTest::keyClicks(FDlg->Edit1, Q(text));
}

void ChooserTest::Form() {
    QCOMPARE(FDlg->windowTitle(), QStringLiteral("ディレクトリ設定"));
    // A window of fixed size would have both limits equal.
    QVERIFY(FDlg->minimumSize() != FDlg->maximumSize()); // sizeable
    const Qt::WindowFlags flags = FDlg->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!FDlg->windowIcon().isNull());
    QVERIFY(!FDlg->Accepted);
    QVERIFY(FDlg->ChosenDir.empty());
    // The list starts where the program was started, and the edit box shows it.
    char* cwd = ::realpath(".", nullptr);
    // realpath allocates the result when given a null buffer, hence the free below.
    QVERIFY(cwd);
    QCOMPARE(FDlg->DirectoryListBox1->Directory(), std::string(cwd));
    std::free(cwd);
    QCOMPARE(FDlg->Edit1->text(), Q(FDlg->DirectoryListBox1->Directory()));
    // The default button is what Enter in the edit box presses, which the TypedThenEnter rows rely
    // on.
    QVERIFY(FDlg->BitBtn2->isDefault());
    QVERIFY(!FDlg->BitBtn1->isDefault());
    QCOMPARE(FDlg->BitBtn1->text(), QStringLiteral("Cancel(&C)"));
    QCOMPARE(FDlg->BitBtn2->text(), QStringLiteral("OK(&O)"));
    QVERIFY(!FDlg->BitBtn1->icon().isNull());
    QVERIFY(!FDlg->BitBtn2->icon().isNull());
}

void ChooserTest::ControlPlaces_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::newRow("Edit1") << "Edit1" << QRect(0, 0, 241, 23);
    QTest::newRow("DirectoryListBox1") << "DirectoryListBox1" << QRect(0, 30, 241, 181);
    QTest::newRow("DriveComboBox1") << "DriveComboBox1" << QRect(0, 220, 241, 21);
    QTest::newRow("BitBtn1") << "BitBtn1" << QRect(260, 170, 111, 31);
    QTest::newRow("BitBtn2") << "BitBtn2" << QRect(260, 210, 111, 31);
}

void ChooserTest::ControlPlaces() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    // The lookup is by object name, so the controls must carry these names as well as being
    // members; a missing one gives null.
    auto* control = FDlg->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), place);
}

// Maximised (here: made large) and shown again, the controls keep to the window's edges; back
// at its drawn size, each is where it was drawn.
void ChooserTest::LayoutFollowsTheSize() {
    // The geometry is judged inside the modal loop but verified after it. A failing QVERIFY in the
    // lambda would return before the Cancel click and leave the dialog open until the deadline.
    bool large = false;
    const bool accepted = Choose(Dir("a"), [this, &large] {
        FDlg->resize(900, 700);
        // Lets pending resize and layout events run before the rectangles are read.
        QCoreApplication::processEvents();
        const QRect list = FDlg->DirectoryListBox1->geometry();
        const QRect ok = FDlg->BitBtn2->geometry();
        // The list takes up all the growth: 241 + 900 - 376 = 765 wide and 181 + 700 - 248 = 633
        // high. The OK button keeps its drawn margins, 376 - (260 + 111) = 5 and 248 - (210 + 31)
        // = 7. QRect's right and bottom are the last pixel inside, hence the extra 1.
        large = list.width() == 241 + 900 - 376 && list.height() == 181 + 700 - 248 &&
                FDlg->width() - ok.right() - 1 == 5 && FDlg->height() - ok.bottom() - 1 == 7 &&
                FDlg->DriveComboBox1->geometry().bottom() == ok.bottom();
        QTest::mouseClick(FDlg->BitBtn1, Qt::LeftButton);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(!accepted);
    QVERIFY(large);
    FDlg->resize(376, 248);
    FDlg->show();
    QCOMPARE(FDlg->BitBtn2->geometry(), QRect(260, 210, 111, 31));
    QCOMPARE(FDlg->DirectoryListBox1->geometry(), QRect(0, 30, 241, 181));
    FDlg->hide();
}

void ChooserTest::OkWithoutTyping() {
    const bool accepted =
        Choose(Dir("a"), [this] { QTest::mouseClick(FDlg->BitBtn2, Qt::LeftButton); });
    QVERIFY(!FTimedOut);
    QVERIFY(accepted);
    QVERIFY(FDlg->Accepted);
    QCOMPARE(FDlg->ChosenDir, Dir("a"));
    QCOMPARE(FDlg->Edit1->text(), Q(Dir("a")));
    QVERIFY(FDlg->isHidden());
    QVERIFY(FCaught.empty());
}

void ChooserTest::CancelKeepsChosenDir_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Esc") << true;
}

void ChooserTest::CancelKeepsChosenDir() {
    QFETCH(bool, escape);
    // An accepted call first, so that ChosenDir holds a value the cancelled call could wrongly
    // overwrite.
    QVERIFY(Choose(Dir("b"), [this] { QTest::mouseClick(FDlg->BitBtn2, Qt::LeftButton); }));
    const bool accepted = Choose(Dir("a"), [this, escape] {
        if (escape)
            QTest::keyClick(FDlg->DirectoryListBox1, Qt::Key_Escape);
        else
            QTest::mouseClick(FDlg->BitBtn1, Qt::LeftButton);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(!accepted);
    QVERIFY(!FDlg->Accepted);
    QCOMPARE(FDlg->ChosenDir, Dir("b"));
    // The list did move to the new start directory; only the result was kept.
    QCOMPARE(FDlg->DirectoryListBox1->Directory(), Dir("a"));
}

// The start and chosen columns are relative to the temporary root. With absolute set, the typed
// text gets the root in front; otherwise it is typed as it stands and resolves against the list's
// directory, so "../b" from "a" ends in "b".
void ChooserTest::TypedThenEnter_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("absolute");
    QTest::newRow("absolute") << "a"
                              << "b"
                              << "b" << true;
    QTest::newRow("trailing /.") << "a"
                                 << "b/."
                                 << "b" << true;
    QTest::newRow("trailing /") << "a"
                                << "b/"
                                << "b" << true;
    QTest::newRow("through a symbolic link") << "a"
                                             << "link"
                                             << "b" << true;
    QTest::newRow("with ..") << "a"
                             << "a/deep/../../b"
                             << "b" << true;
    QTest::newRow("relative ..") << "a"
                                 << "../b"
                                 << "b" << false;
    QTest::newRow("relative subdirectory") << "a"
                                           << "deep"
                                           << "a/deep" << false;
    QTest::newRow("the list's directory, another form") << "a"
                                                        << "a/."
                                                        << "a" << true;
    QTest::newRow("the list's directory, relative") << "a"
                                                    << "."
                                                    << "a" << false;
}

void ChooserTest::TypedThenEnter() {
    QFETCH(QString, start);
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QFETCH(bool, absolute);
    const std::string text = absolute ? Dir(typed.toStdString()) : typed.toStdString();
    const bool accepted = Choose(Dir(start.toStdString()), [this, text] {
        Type(text);
        QTest::keyClick(FDlg->Edit1, Qt::Key_Return);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(FCaught.empty());
    QVERIFY(accepted);
    QCOMPARE(FDlg->ChosenDir, Dir(chosen.toStdString()));
    QCOMPARE(FDlg->DirectoryListBox1->Directory(), Dir(chosen.toStdString()));
    // The edit box ends up with the resolved path in place of what was typed: "link" has become
    // "b" and "a/." has become "a".
    QCOMPARE(FDlg->Edit1->text(), Q(Dir(chosen.toStdString())));
}

// Unlike CancelKeepsChosenDir, text was typed here, and that alone makes a cancelled dialog change
// ChosenDir.
void ChooserTest::TypedThenCancelMovesList() {
    const bool accepted = Choose(Dir("a"), [this] {
        Type(Dir("b"));
        QTest::mouseClick(FDlg->BitBtn1, Qt::LeftButton);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(!accepted);
    QCOMPARE(FDlg->DirectoryListBox1->Directory(), Dir("b"));
    QCOMPARE(FDlg->Edit1->text(), Q(Dir("b")));
    // The hide rule takes the typed directory whatever button closed the dialog.
    QCOMPARE(FDlg->ChosenDir, Dir("b"));
}

// The chosen column is ChosenDir at the end. In the last row the OK stores "a/deep", then closing
// with "b" typed replaces it although the call returns false.
void ChooserTest::CloseBoxDoesNotAccept_data() {
    QTest::addColumn<bool>("okBefore");
    QTest::addColumn<bool>("typeFirst");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("no button ever pressed") << false << false << "";
    QTest::newRow("after an OK") << true << false << "a/deep";
    QTest::newRow("after an OK, path typed") << true << true << "b";
}

void ChooserTest::CloseBoxDoesNotAccept() {
    QFETCH(bool, okBefore);
    QFETCH(bool, typeFirst);
    QFETCH(QString, chosen);
    // The earlier OK leaves Accepted true, so the second call passes only if it clears the flag.
    if (okBefore)
        QVERIFY(
            Choose(Dir("a/deep"), [this] { QTest::mouseClick(FDlg->BitBtn2, Qt::LeftButton); }));
    const bool accepted = Choose(Dir("a"), [this, typeFirst] {
        if (typeFirst)
            Type(Dir("b"));
        FDlg->close();
    });
    QVERIFY(!FTimedOut);
    QVERIFY(!accepted);
    QVERIFY(!FDlg->Accepted);
    QVERIFY(FDlg->isHidden());
    // The empty row needs its own branch, because Dir of an empty string is the root and not an
    // empty path.
    QCOMPARE(Q(FDlg->ChosenDir), chosen.isEmpty() ? QString() : Q(Dir(chosen.toStdString())));
}

void ChooserTest::BadStartRaisesBeforeShowing_data() {
    QTest::addColumn<QString>("start");
    QTest::newRow("missing") << "missing";
    QTest::newRow("under a missing directory") << "missing/sub";
    QTest::newRow("a file") << "f.txt";
    QTest::newRow("under a file") << "f.txt/sub";
}

void ChooserTest::BadStartRaisesBeforeShowing() {
    QFETCH(QString, start);
    // Gives the list and the edit box a known state, so that the checks below can show the failed
    // call moved neither.
    FDlg->DirectoryListBox1->SetDirectory(Dir("a"));
    const std::string path = Dir(start.toStdString());
    try {
        // Should the dialog open after all, the act closes it and the QFAIL below is reached.
        Choose(path, [this] { FDlg->done(QDialog::Accepted); });
        QFAIL("no input/output error");
    } catch (const vcl::EInOutError& e) {
        QVERIFY2(e.Message().find("'" + path + "'") != std::string::npos, e.what());
    }
    QCOMPARE(FShows, 0);
    QCOMPARE(FDlg->DirectoryListBox1->Directory(), Dir("a"));
    QCOMPARE(FDlg->Edit1->text(), Q(Dir("a")));
    QVERIFY(!FDlg->Accepted);
    // The deadline's timer belongs to the failed call; let the queued act find no dialog open.
    QCoreApplication::processEvents();
}

void ChooserTest::BadTypedPathReported_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a file") << "f.txt";
}

// The OK at "b" comes first so that finding "a" in ChosenDir at the end proves the second call
// wrote it. The error is raised while the dialog hides and arrives at the application's handler,
// so Choose returns false instead of throwing.
void ChooserTest::BadTypedPathReported() {
    QFETCH(QString, typed);
    QVERIFY(Choose(Dir("b"), [this] { QTest::mouseClick(FDlg->BitBtn2, Qt::LeftButton); }));
    const std::string path = Dir(typed.toStdString());
    const bool accepted = Choose(Dir("a"), [this, path] {
        Type(path);
        QTest::keyClick(FDlg->Edit1, Qt::Key_Return);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(!accepted);
    QVERIFY(!FDlg->Accepted);
    QCOMPARE(FCaught.size(), std::size_t{1});
    QVERIFY(FCaught[0].InOutError);
    QVERIFY2(FCaught[0].Message.find("'" + path + "'") != std::string::npos,
             FCaught[0].Message.c_str());
    QVERIFY(FCaught[0].Sender == FDlg.get());
    QCOMPARE(FDlg->DirectoryListBox1->Directory(), Dir("a"));
    // What the OK button took before the hide rule failed; the false result says not to use it.
    QCOMPARE(FDlg->ChosenDir, Dir("a"));
    // The rejected text stays as typed, while the list stays at the start directory.
    QCOMPARE(FDlg->Edit1->text(), Q(path));
    QVERIFY(FDlg->isHidden());
}

// The start directory equals the list's own, so the list does not move and the edit box is not
// rewritten from it.
void ChooserTest::StartAtListDirectoryKeepsEdit() {
    FDlg->DirectoryListBox1->SetDirectory(Dir("a"));
    FDlg->Edit1->setText(QStringLiteral("left from before"));
    bool seen = false;
    const bool accepted = Choose(Dir("a"), [this, &seen] {
        seen = FDlg->Edit1->text() == QStringLiteral("left from before");
        QTest::mouseClick(FDlg->BitBtn1, Qt::LeftButton);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(seen);
    QVERIFY(!accepted);
}

void ChooserTest::DriveBoxMovesList() {
    const std::vector<std::string> drives = TDriveComboBox::HostDrives();
    // Further entries depend on the host, so just the first two are pinned and the box is compared
    // by count.
    QVERIFY(drives.size() >= 2);
    QCOMPARE(drives[0], std::string("/"));
    QCOMPARE(drives[1], Dir("home"));
    TDriveComboBox* box = FDlg->DriveComboBox1;
    QCOMPARE(box->count(), static_cast<int>(drives.size()));
    FDlg->DirectoryListBox1->SetDirectory(Dir("a"));
    box->setCurrentIndex(1);
    QCOMPARE(box->Drive(), Dir("home"));
    QCOMPARE(FDlg->DirectoryListBox1->Directory(), Dir("home"));
    QCOMPARE(FDlg->Edit1->text(), Q(Dir("home")));
    box->setCurrentIndex(0);
    QCOMPARE(FDlg->DirectoryListBox1->Directory(), std::string("/"));
    QCOMPARE(FDlg->Edit1->text(), QStringLiteral("/"));
}

void ChooserTest::DriveBoxDuringShowing() {
    // Starts at "/" so that one Down key lands on entry 1.
    FDlg->DriveComboBox1->setCurrentIndex(0);
    const bool accepted = Choose(Dir("a"), [this] {
        FDlg->DriveComboBox1->setFocus();
        QTest::keyClick(FDlg->DriveComboBox1, Qt::Key_Down); // "/" to the home drive
        QTest::mouseClick(FDlg->BitBtn2, Qt::LeftButton);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(accepted);
    QCOMPARE(FDlg->ChosenDir, Dir("home"));
}

void ChooserTest::ListEntries() {
    TDirectoryListBox* list = FDlg->DirectoryListBox1;
    list->SetDirectory(FRoot);
    std::vector<std::string> expected{"/"};
    // The search starts at 1 to skip the leading slash, and each later slash ends one ancestor.
    // For a root of "/tmp/x" the list opens with "/", "/tmp", "/tmp/x", which makes self row 2.
    for (std::size_t slash = FRoot.find('/', 1); slash != std::string::npos;
         slash = FRoot.find('/', slash + 1))
        expected.push_back(FRoot.substr(0, slash));
    expected.push_back(FRoot);
    const int self = static_cast<int>(expected.size()) - 1;
    // Subdirectories in byte order, a link to a directory among them; no files, no dot names.
    for (const char* sub : {"a", "b", "home", "link"})
        expected.push_back(Dir(sub));
    std::vector<std::string> shown;
    for (int row = 0; row < list->count(); ++row)
        shown.push_back(list->ItemDirectory(row));
    QCOMPARE(shown, expected);
    QCOMPARE(list->currentRow(), self);
    // The row shows the bare name, while ItemDirectory gives the full path.
    QCOMPARE(list->item(self + 1)->text(), QStringLiteral("a"));

    list->SetDirectory("/");
    QCOMPARE(list->ItemDirectory(0), std::string("/"));
    QVERIFY(list->count() > 1);
    // The last slash is also the first character; for "//x" rfind would give 1.
    QVERIFY(list->ItemDirectory(1).rfind('/') == 0); // a subdirectory of the root, not "//x"
}

void ChooserTest::EntryOpens_data() {
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("double-click") << true;
    QTest::newRow("Enter") << false;
}

void ChooserTest::EntryOpens() {
    QFETCH(bool, doubleClick);
    TDirectoryListBox* list = FDlg->DirectoryListBox1;
    list->SetDirectory(Dir("a"));
    // Shown directly, without the modal call, so that the list can be driven from here and the
    // dialog's visibility checked afterwards.
    FDlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(FDlg.get()));
    // The ancestor one above the list's directory: the temporary root.
    const int row = list->currentRow() - 1;
    QCOMPARE(list->ItemDirectory(row), FRoot);
    if (doubleClick) {
        // visualItemRect is in viewport coordinates, so the click has to go to the viewport and
        // not to the list widget.
        const QPoint at = list->visualItemRect(list->item(row)).center();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    } else {
        // Selecting the row does not open it; the Enter key does.
        list->setCurrentRow(row);
        QTest::keyClick(list, Qt::Key_Return);
    }
    QCOMPARE(list->Directory(), FRoot);
    QCOMPARE(FDlg->Edit1->text(), Q(FRoot));
    QVERIFY(FDlg->isVisible()); // Enter in the list opens the entry, not the dialog's OK
    FDlg->hide();
}

void ChooserTest::MountedVolumes() {
    // Plain subdirectories are no volumes.
    QVERIFY(TDriveComboBox::MountedVolumes({FRoot}).empty());
    // procfs is mounted on every Linux host.
    const std::vector<std::string> underRoot = TDriveComboBox::MountedVolumes({"/"});
    QVERIFY(std::find(underRoot.begin(), underRoot.end(), "/proc") != underRoot.end());
    QVERIFY(std::find(underRoot.begin(), underRoot.end(), FRoot) == underRoot.end());
    // A base directory that does not exist gives an empty result and no exception.
    QVERIFY(TDriveComboBox::MountedVolumes({Dir("missing")}).empty());
}

// Moves the list by typed path, by drive box, and by absolute and relative SetDirectory. "deep/.."
// resolves against the list's directory "a", and none of this may be done by changing the
// process's own working directory.
void ChooserTest::WorkingDirectoryUntouched() {
    QVERIFY(Choose(Dir("a"), [this] {
        Type(Dir("b"));
        QTest::keyClick(FDlg->Edit1, Qt::Key_Return);
    }));
    FDlg->DriveComboBox1->setCurrentIndex(1);
    FDlg->DirectoryListBox1->SetDirectory(Dir("a"));
    FDlg->DirectoryListBox1->SetDirectory("deep/..");
    QCOMPARE(WorkingDirectory(), FStartCwd);
}

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, which is when Qt picks its platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ChooserTest test;
    // qExec returns nonzero when a case fails, and that becomes the exit status.
    return QTest::qExec(&test, argc, argv);
}

#include "ChooserTest.moc"
