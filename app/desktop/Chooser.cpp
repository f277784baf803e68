#include "app/desktop/Chooser.h"

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <QCloseEvent>
#include <QFile>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStyle>

#include <algorithm>

namespace {

constexpr int OuterWidth = 384;
constexpr int OuterHeight = 275;
// The inside the controls are drawn for: the outer size less the usual frame.
constexpr int DesignWidth = OuterWidth - 8;
constexpr int DesignHeight = OuterHeight - 27;

QString FromPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string ToPath(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

} // namespace

TForm2::TForm2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(tr("ディレクトリ設定"));
    setWindowIcon(style()->standardIcon(QStyle::SP_DirIcon));
    setSizeGripEnabled(true);
    // The usual frame taken off the outer size until the real one is known (showEvent).
    resize(DesignWidth, DesignHeight);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(0, 0, 241, 23);

    DirectoryListBox1 = new TDirectoryListBox(this);
    DirectoryListBox1->setObjectName(QStringLiteral("DirectoryListBox1"));
    DirectoryListBox1->setGeometry(0, 30, 241, 181);

    DriveComboBox1 = new TDriveComboBox(this);
    DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
    DriveComboBox1->setGeometry(0, 220, 241, 21);

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                              tr("Cancel(&C)"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(260, 170, 111, 31);
    BitBtn1->setAutoDefault(false);

    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), tr("OK(&O)"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(260, 210, 111, 31);
    BitBtn2->setDefault(true);

    // Smaller than drawn the controls would overlap; larger (maximised, dragged), they
    // follow the size (resizeEvent).
    setMinimumSize(372, 242);

    // The edit box starts with the list's directory, as if the list had just moved there.
    DirectoryListBox1Change();

    connect(DirectoryListBox1, &TDirectoryListBox::Change, this, &TForm2::DirectoryListBox1Change);
    connect(DriveComboBox1, &QComboBox::currentIndexChanged, this, [this] {
        try {
            DriveComboBox1Change();
        } catch (const std::exception& e) {
            vcl::Application->HandleException(this, e);
        }
    });
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        BitBtn1Click();
        FButtonClose = true;
        done(QDialog::Rejected);
    });
    connect(BitBtn2, &QPushButton::clicked, this, [this] {
        BitBtn2Click();
        FButtonClose = true;
        done(QDialog::Accepted);
    });
}

bool TForm2::ChooseDirectory(const std::string& start, int drive) {
    setWindowTitle(drive < 0 ? tr("ディレクトリ設定")
                             : tr("ディレクトリ設定 [%1:]").arg(QChar('A' + drive)));
    DirectoryListBox1->SetDirectory(start);
    DriveComboBox1->ShowDriveOf(DirectoryListBox1->Directory());
    exec();
    return Accepted;
}

void TForm2::DirectoryListBox1Change() {
    Edit1->setText(FromPath(DirectoryListBox1->Directory()));
    // The drive box names the drive the list is in, wherever the list moved.
    DriveComboBox1->ShowDriveOf(DirectoryListBox1->Directory());
}

void TForm2::DriveComboBox1Change() {
    DirectoryListBox1->SetDirectory(DriveComboBox1->Drive());
}

void TForm2::BitBtn1Click() {
    Accepted = false;
}

void TForm2::BitBtn2Click() {
    ChosenDir = DirectoryListBox1->Directory();
    Accepted = true;
}

void TForm2::FormHide() {
    if (ToPath(Edit1->text()) == DirectoryListBox1->Directory())
        return;
    DirectoryListBox1->SetDirectory(ToPath(Edit1->text()));
    // A text that named the list's directory in another form (a trailing "/.", a relative
    // name) is replaced by the list's form too: a relative text would mean another directory
    // to the caller, which resolves it against the drive's own directory.
    if (ToPath(Edit1->text()) != DirectoryListBox1->Directory())
        DirectoryListBox1Change();
    ChosenDir = ToPath(Edit1->text());
}

// The close box runs no button handler and does not accept.
void TForm2::closeEvent(QCloseEvent* event) {
    if (!FButtonClose)
        Accepted = false;
    QDialog::closeEvent(event);
}

// Runs after every close, after the button's handler. A typed path the list cannot enter is
// reported here, inside the event loop, and the showing does not accept.
void TForm2::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (event->spontaneous())
        return;
    try {
        FormHide();
    } catch (const std::exception& e) {
        Accepted = false;
        vcl::Application->HandleException(this, e);
    }
}

// Esc is the Cancel button's; Enter reaches the default button through QDialog.
void TForm2::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        BitBtn1->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The path, the list and the drive box grow with the window; the buttons keep to its
// right and bottom edges. At the drawn size every control is where it was drawn.
void TForm2::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (BitBtn2 == nullptr)
        return;
    const int dx = std::max(0, width() - DesignWidth);
    const int dy = std::max(0, height() - DesignHeight);
    Edit1->setGeometry(0, 0, 241 + dx, 23);
    DirectoryListBox1->setGeometry(0, 30, 241 + dx, 181 + dy);
    DriveComboBox1->setGeometry(0, 220 + dy, 241 + dx, 21);
    BitBtn1->setGeometry(260 + dx, 170 + dy, 111, 31);
    BitBtn2->setGeometry(260 + dx, 210 + dy, 111, 31);
}

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FButtonClose = false;
    if (FSized)
        return;
    // The frame is known only once the window system has put one round the window.
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.width() > 0 && frame.height() > 0) {
        FSized = true;
        resize(OuterWidth - frame.width(), OuterHeight - frame.height());
    }
}
