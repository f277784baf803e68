// The communication settings dialog over a real pseudo-terminal: what it shows for the
// component's settings, and what OK, Cancel, Esc and the close box do to the component.
#include "app/desktop/SetCom.h"

#include "tests/app/desktop/ModalDeadline.h"
#include "tests/line/Termios2Probe.h"
#include "tests/support/CaughtExceptions.h"
#include "tests/support/PtyPair.h"

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The far end of the line: the component opens the slave, the test reads the line settings
// through the master (both ends share one termios). A pty keeps 8 data bits without parity
// whatever it is asked, so speed and stop bits are what a test can see on the line.
class TPty : public TPtyPair {
public:
    // The structure starts zeroed, so a failed tcgetattr reads as no flags set instead of stray
    // memory.
    termios Line() const {
        termios t{};
        ::tcgetattr(Master, &t);
        return t;
    }
    // Gives the speed as a plain number, so a rate such as 250000, which has no B constant in
    // termios, can be compared as well.
    std::uint32_t Speed() const { return ProbeSpeed(Master); }
    bool TwoStopBits() const { return (Line().c_cflag & CSTOPB) != 0; }
    // Puts settings on the line behind the component's back, so a later reopen shows.
    void Scramble() const {
        // The stop bit flag is flipped, not set: a line with one stop bit gets two, and a line
        // with two gets one. Either way it differs from what the component asked for. The speed of
        // 300 is used by no test as a setting, so reading it back means that nobody touched the
        // line.
        termios t = Line();
        t.c_cflag ^= CSTOPB;
        ::cfsetispeed(&t, B300);
        ::cfsetospeed(&t, B300);
        ::tcsetattr(Master, TCSANOW, &t);
    }
};

// Clicks where the user would: on the round indicator (the label's far side may be no hit).
void ClickRadio(QRadioButton* button) {
    // The indicator's place depends on the style, so it is asked for with an option filled from
    // this very button, giving a point in the button's own coordinates.
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect indicator =
        button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

// Turns an exception into a short text that the tests can compare. An open error carries its code,
// so code -1 gives "ECommOpenError -1"; a type not named here gives "other".
std::string KindOf(const std::exception& e) {
    if (const auto* open = dynamic_cast<const ECommOpenError*>(&e))
        return "ECommOpenError " + std::to_string(open->ErrorCode);
    if (dynamic_cast<const vcl::EConvertError*>(&e))
        return "EConvertError";
    return "other";
}

} // namespace

// QTest columns store their values in QVariant, which needs the type declared as a metatype.
// OkByteSize_data has columns of TCommByteSize.
Q_DECLARE_METATYPE(TCommByteSize)
Q_DECLARE_METATYPE(TCommParityBits)

class SetComTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each test function, and around each row of a function
    // with data, so no row sees the settings left by the one before.
    void init();
    void cleanup();

    void Form();
    // A slot whose name ends in _data fills the table for the slot of the same name without the
    // ending, which then runs once per row.
    void ControlPlaces_data();
    void ControlPlaces();
    void ItemIndexRule_data();
    void ItemIndexRule();
    void StrToIntRule_data();
    void StrToIntRule();

    void LoadControlsRate_data();
    void LoadControlsRate();
    void LoadControlsGroups_data();
    void LoadControlsGroups();
    void PortTooltips();

    void OkTakesRate_data();
    void OkTakesRate();
    void OkEnterInRateBox();
    void OkBadRateKeepsTheDialogAndThePort();
    void OkPortBeyondList();
    void OkPortZeroFailsToOpen();
    void OkByteSize_data();
    void OkByteSize();
    void OkEmptySelections();
    void OkParityChosen();
    void OkUnchangedReopens();
    void LeavingChangesNothing_data();
    void LeavingChangesNothing();

private:
    // Shows the dialog through ShowSettings and runs act once its modal loop runs. A dialog
    // still open after the deadline is closed, and the case fails.
    bool Show(const std::function<void()>& act);
    void Click(QRadioButton* button) { ClickRadio(button); }

    // Declared in the order of dependence: the dialog points to the component, and the component
    // opens the pty's slave. Members are destroyed in reverse, the same order that cleanup uses.
    std::unique_ptr<TPty> FPty;
    std::unique_ptr<TComm> FCommPtr;
    std::unique_ptr<TSetCom> FDlg;
    std::unique_ptr<TCaughtExceptions> FCaught;
    // Handed to RunWithDeadline by Show. Tests check it before the dialog's result, because a
    // dialog closed by the deadline would give a result that means nothing.
    bool FTimedOut = false;
};

// Builds the fixture from the line upwards. The slave path is copied into the device map's lambda,
// so the map doesn't depend on FPty staying in place.
void SetComTest::init() {
    FPty = std::make_unique<TPty>();
    QVERIFY(FPty->Ok());
    FCommPtr = std::make_unique<TComm>(nullptr);
    const std::string slave = FPty->SlavePath;
    // Every COM port is the pty's slave, so any port number the dialog stores opens.
    FCommPtr->SetDeviceMap([slave](int) -> std::optional<std::string> { return slave; });
    // The dialog gets a bare pointer to the component, which must therefore outlive it.
    FDlg = std::make_unique<TSetCom>(FCommPtr.get());
    FCaught = std::make_unique<TCaughtExceptions>(KindOf);
    FTimedOut = false;
}

// Takes the fixture down in the reverse order of init: the dialog goes before the component it
// points to, and the component before the pty whose slave it may have open.
void SetComTest::cleanup() {
    FCaught.reset();
    FDlg.reset();
    FCommPtr.reset();
    FPty.reset();
}

// Blocks until the dialog closes and returns the result of ShowSettings. The action must therefore
// close the dialog itself, by OK, Cancel, Esc or close, or the deadline ends it.
bool SetComTest::Show(const std::function<void()>& act) {
    return RunWithDeadline(FDlg.get(), FTimedOut, act, [this] { return FDlg->ShowSettings(); });
}

// Checks the dialog as constructed, before LoadControls has run. Equal minimum and maximum sizes
// mean that the user can't resize it.
void SetComTest::Form() {
    QCOMPARE(FDlg->windowTitle(), QStringLiteral("通信設定"));
    QCOMPARE(FDlg->size(), QSize(391, 248));
    QCOMPARE(FDlg->minimumSize(), FDlg->maximumSize());
    QVERIFY(!(FDlg->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(FDlg->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(FDlg->FComm == FCommPtr.get());
    QVERIFY(!FDlg->FOk);
    QVERIFY(FDlg->btnOk->isDefault());
    QVERIFY(!FDlg->btnCancel->isDefault());
    QVERIFY(!FDlg->rdiDataBit->isEnabled());
    QVERIFY(!FDlg->rdiFlow->isEnabled());
    QVERIFY(FDlg->rdiPort->isEnabled());
    QCOMPARE(FDlg->rdiFlow->ItemIndex(), 1); // "Rts/Cts", shown only
    QCOMPARE(FDlg->Label1->text(), QStringLiteral("通信速度"));
    QCOMPARE(FDlg->Label1->focusPolicy(), Qt::NoFocus);
    QStringList rates;
    for (int i = 0; i < FDlg->Rate->count(); ++i)
        rates << FDlg->Rate->itemText(i);
    // The order matters as well as the content: the rows of LoadControlsRate_data name list
    // positions, for example 1 for 9600 and 8 for 460800.
    QCOMPARE(rates, QStringList({"4800", "9600", "19200", "38400", "51200", "57600", "115200",
                                 "230400", "460800"}));
    QVERIFY(FDlg->Rate->isEditable());
    // Port buttons run down two columns: Port 1 and 2 on the left, 3 and 4 on the right.
    QCOMPARE(FDlg->rdiPort->Button(1)->x(), FDlg->rdiPort->Button(0)->x());
    // Button 2 is Port 3: it stands to the right of Port 1 at the same height. A layout filled row
    // by row would put Port 2 there.
    QVERIFY(FDlg->rdiPort->Button(2)->x() > FDlg->rdiPort->Button(0)->x());
    QCOMPARE(FDlg->rdiPort->Button(2)->y(), FDlg->rdiPort->Button(0)->y());
}

// The names are Qt object names, looked up with findChild. Columns that do not apply to a control
// are left empty, as the items of a button are.
void SetComTest::ControlPlaces_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("Rate") << "Rate" << QRect(8, 32, 105, 23) << "" << QStringList();
    QTest::newRow("rdiDataBit") << "rdiDataBit" << QRect(8, 80, 73, 65) << "DataBit"
                                << QStringList{"7bit", "8bit"};
    QTest::newRow("rdiStopBit") << "rdiStopBit" << QRect(8, 152, 73, 89) << "StopBit"
                                << QStringList{"1bit", "1.5bit", "2bit"};
    QTest::newRow("rdiPort") << "rdiPort" << QRect(120, 8, 169, 73) << "Port"
                             << QStringList{"Port 1", "Port 2", "Port 3", "Port 4"};
    QTest::newRow("btnOk") << "btnOk" << QRect(296, 216, 89, 25) << "OK(&O)" << QStringList();
    QTest::newRow("btnCancel") << "btnCancel" << QRect(296, 184, 89, 25) << "Cancel(&C)"
                               << QStringList();
    QTest::newRow("rdiParity") << "rdiParity" << QRect(88, 96, 89, 145) << "Parity"
                               << QStringList{"None", "Odd", "Even", "Mark", "Space"};
    QTest::newRow("rdiFlow") << "rdiFlow" << QRect(184, 96, 105, 145) << "Flow"
                             << QStringList{"Dtr/Dts", "Rts/Cts", "Xon/Xoff"};
    QTest::newRow("Label1") << "Label1" << QRect(8, 8, 60, 15) << "通信速度" << QStringList();
}

void SetComTest::ControlPlaces() {
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    QFETCH(QStringList, items);
    auto* control = FDlg->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), place);
    // Each kind of control has its own checks. Rate matches none of these casts, so for it just
    // the geometry is compared and its caption column goes unused.
    if (auto* group = qobject_cast<TRadioGroup*>(control)) {
        QCOMPARE(group->title(), caption);
        QStringList shown;
        for (int i = 0; i < group->Count(); ++i)
            shown << group->Button(i)->text();
        QCOMPARE(shown, items);
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        QCOMPARE(button->text(), caption);
        QVERIFY(!button->icon().isNull());
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), caption);
    }
}

// For a group of three, an index below -1 becomes -1 (nothing selected) and one past the end
// becomes the last, so 3 and 255 both give 2. The dialog tests below rely on this clamping.
void SetComTest::ItemIndexRule_data() {
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("index");
    QTest::newRow("far below") << -100 << -1;
    QTest::newRow("-1") << -1 << -1;
    QTest::newRow("first") << 0 << 0;
    QTest::newRow("middle") << 1 << 1;
    QTest::newRow("last") << 2 << 2;
    QTest::newRow("count") << 3 << 2;
    QTest::newRow("far beyond") << 255 << 2;
}

void SetComTest::ItemIndexRule() {
    QFETCH(int, given);
    QFETCH(int, index);
    TRadioGroup group("G", {"a", "b", "c"});
    group.setGeometry(0, 0, 90, 120);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    // Starts from a real selection, so that a row expecting -1 shows the old choice being cleared
    // and not merely never made.
    group.SetItemIndex(1);
    group.SetItemIndex(given);
    QCOMPARE(group.ItemIndex(), index);
    for (int i = 0; i < group.Count(); ++i)
        QCOMPARE(group.Button(i)->isChecked(), i == index);
    // The user can still choose after nothing was selected.
    ClickRadio(group.Button(0));
    // After a row that ended with -1, a click must select again; a group left without a choice
    // must not stay stuck.
    QCOMPARE(group.ItemIndex(), 0);
}

// Blanks and a tab are accepted before the number but not after it or after the sign, and the
// whole text must be used up. The rows around 2147483647 and -2147483648 pin the limits of a
// 32-bit int from both sides.
void SetComTest::StrToIntRule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "9600" << true << 9600;
    QTest::newRow("leading blanks") << "   1200" << true << 1200;
    QTest::newRow("leading tab") << "\t42" << true << 42;
    QTest::newRow("minus") << "-1" << true << -1;
    QTest::newRow("plus") << "+19200" << true << 19200;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("leading zeros") << "000250000" << true << 250000;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign is
    // applied only after the literal has its type.
    QTest::newRow("smallest") << "-2147483648" << true << (-2147483647 - 1);
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "  " << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("trailing blank") << "9600 " << false << 0;
    QTest::newRow("letters") << "96a0" << false << 0;
    QTest::newRow("hex") << "0x10" << false << 0;
    QTest::newRow("too large") << "2147483648" << false << 0;
    QTest::newRow("too small") << "-2147483649" << false << 0;
    // Twenty digits are too many for a 64-bit integer too, so a conversion through a wider type
    // must also notice its own overflow.
    QTest::newRow("far too large") << "99999999999999999999" << false << 0;
    QTest::newRow("full-width digits") << "１２００" << false << 0;
    QTest::newRow("blank after sign") << "- 5" << false << 0;
}

void SetComTest::StrToIntRule() {
    QFETCH(QString, text);
    QFETCH(bool, whole);
    QFETCH(int, value);
    const std::string bytes = text.toStdString();
    if (whole) {
        QCOMPARE(StrToInt(bytes), value);
        return;
    }
    // QFAIL records the failure and returns from the function; it throws nothing, so the handler
    // below sees just what StrToInt throws.
    try {
        StrToInt(bytes);
        QFAIL("no conversion error");
    } catch (const vcl::EConvertError& e) {
        // The message quotes the input exactly as given, blanks included: the text of two blanks
        // appears as two blanks between the quotes.
        QCOMPARE(QString::fromStdString(e.Message()), "'" + text + "' は整数ではありません");
    }
}

// A baud rate of -1 means that the user-defined speed is shown; the other rows give a user-defined
// speed that must be ignored. A speed not in the list shows as an empty box with index -1, even
// when it is the user-defined one.
void SetComTest::LoadControlsRate_data() {
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("userDefined");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("item");
    QTest::newRow("listed 9600") << 9600 << 4800 << "9600" << 1;
    QTest::newRow("listed first") << 4800 << 9600 << "4800" << 0;
    QTest::newRow("listed last") << 460800 << 9600 << "460800" << 8;
    QTest::newRow("unlisted 1200") << 1200 << 9600 << "" << -1;
    QTest::newRow("unlisted 250000") << 250000 << 9600 << "" << -1;
    QTest::newRow("user-defined 9600") << -1 << 9600 << "9600" << 1;
    QTest::newRow("user-defined 38400") << -1 << 38400 << "38400" << 3;
    QTest::newRow("user-defined unlisted") << -1 << 1200 << "" << -1;
    QTest::newRow("-2 is no user-defined") << -2 << 9600 << "" << -1;
}

void SetComTest::LoadControlsRate() {
    QFETCH(int, baudRate);
    QFETCH(int, userDefined);
    QFETCH(QString, text);
    QFETCH(int, item);
    FCommPtr->SetBaudRate(baudRate);
    // The user-defined speed is 16 bits wide here, so a row can't go above 65535; the largest used
    // is 38400.
    FCommPtr->SetBaudRateUserDefined(static_cast<std::uint16_t>(userDefined));
    // Something else in the box first, so a step left out shows.
    FDlg->Rate->setCurrentIndex(5);
    // The box stood at index 5, "57600", which no row expects. Finding it afterwards would mean
    // that the load left the box alone.
    FDlg->LoadControls();
    QCOMPARE(FDlg->Rate->currentText(), text);
    QCOMPARE(FDlg->Rate->currentIndex(), item);
    // Still the nine fixed speeds: showing an unlisted one must not add it.
    QCOMPARE(FDlg->Rate->count(), 9);
}

// Each row sets one property and names the button it should select. Sizes other than 7 and 8 bits
// have no button and give -1, not the nearest one.
void SetComTest::LoadControlsGroups_data() {
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("index");
    QTest::newRow("byteSize cbs8") << "byteSize" << int{cbs8} << 1;
    QTest::newRow("byteSize cbs7") << "byteSize" << int{cbs7} << 0;
    QTest::newRow("byteSize cbs6") << "byteSize" << int{cbs6} << -1;
    QTest::newRow("byteSize cbs5") << "byteSize" << int{cbs5} << -1;
    QTest::newRow("byteSize cbs4") << "byteSize" << int{cbs4} << -1;
    QTest::newRow("Port 1") << "Port" << 1 << 0;
    QTest::newRow("Port 3") << "Port" << 3 << 2;
    QTest::newRow("Port 4") << "Port" << 4 << 3;
    // Port n belongs to button n - 1, so port 5 asks for index 4, which the group clamps to 3, its
    // last button. Port 0 asks for -1 and selects nothing.
    QTest::newRow("Port 5") << "Port" << 5 << 3;
    QTest::newRow("Port 255") << "Port" << 255 << 3;
    QTest::newRow("Port 0") << "Port" << 0 << -1;
    QTest::newRow("StopBits csb1") << "StopBits" << int{csb1} << 0;
    QTest::newRow("StopBits csb15") << "StopBits" << int{csb15} << 1;
    QTest::newRow("StopBits csb2") << "StopBits" << int{csb2} << 2;
    // Values past the last named one clamp in the same way: 255 selects the third stop bit button,
    // and parity 5 the fifth parity button.
    QTest::newRow("StopBits 255") << "StopBits" << 255 << 2;
    QTest::newRow("ParityBits cpbNone") << "ParityBits" << int{cpbNone} << 0;
    QTest::newRow("ParityBits cpbOdd") << "ParityBits" << int{cpbOdd} << 1;
    QTest::newRow("ParityBits cpbEven") << "ParityBits" << int{cpbEven} << 2;
    QTest::newRow("ParityBits cpbMark") << "ParityBits" << int{cpbMark} << 3;
    QTest::newRow("ParityBits cpbSpace") << "ParityBits" << int{cpbSpace} << 4;
    QTest::newRow("ParityBits 5") << "ParityBits" << 5 << 4;
}

void SetComTest::LoadControlsGroups() {
    QFETCH(QString, property);
    QFETCH(int, value);
    QFETCH(int, index);
    const auto v = static_cast<std::uint8_t>(value);
    TRadioGroup* group = nullptr;
    // Picks the setter and the group that must follow it. ParityBits is the final else, so a
    // misspelt property name in a row would be tested as parity.
    if (property == "byteSize") {
        FCommPtr->SetByteSize(static_cast<TCommByteSize>(v));
        group = FDlg->rdiDataBit;
    } else if (property == "Port") {
        FCommPtr->SetPort(v);
        group = FDlg->rdiPort;
    } else if (property == "StopBits") {
        FCommPtr->SetStopBits(static_cast<TCommStopBits>(v));
        group = FDlg->rdiStopBit;
    } else {
        FCommPtr->SetParityBits(static_cast<TCommParityBits>(v));
        group = FDlg->rdiParity;
    }
    // A selection other than the expected one first, so a step left out shows.
    group->SetItemIndex(index == 0 ? 1 : 0);
    FDlg->LoadControls();
    QCOMPARE(group->ItemIndex(), index);
}

// A tooltip shows the mapped device or, where the map has no entry, the default path for that
// port. Only port 2 is mapped here.
void SetComTest::PortTooltips() {
    const std::string slave = FPty->SlavePath;
    FCommPtr->SetDeviceMap([slave](int port) -> std::optional<std::string> {
        if (port == 2)
            return slave;
        return std::nullopt;
    });
    FCommPtr->SetPort(0);
    FDlg->LoadControls();
    QCOMPARE(FDlg->rdiPort->Button(1)->toolTip(), QString::fromStdString(slave));
    for (int port : {1, 3, 4})
        QCOMPARE(FDlg->rdiPort->Button(port - 1)->toolTip(),
                 QString::fromStdString(*line::DefaultDevicePath(port)));
    // Filling the tooltips for all four ports must leave the component's own port as it was.
    QCOMPARE(FCommPtr->Port(), std::uint8_t{0});
}

// The last two columns differ in just one row: typing -1 stores -1 as the baud rate, while the
// line runs at the user-defined 4800.
void SetComTest::OkTakesRate_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("lineSpeed");
    QTest::newRow("1200 typed") << "1200" << 1200 << 1200;
    QTest::newRow("blanks before") << "  2400" << 2400 << 2400;
    QTest::newRow("listed 19200") << "19200" << 19200 << 19200;
    QTest::newRow("off the list") << "250000" << 250000 << 250000;
    QTest::newRow("-1 user-defined") << "-1" << -1 << 4800;
}

void SetComTest::OkTakesRate() {
    QFETCH(QString, typed);
    QFETCH(int, baudRate);
    QFETCH(int, lineSpeed);
    // No other row expects 4800, so seeing that speed on the line means that the user-defined rate
    // was used.
    FCommPtr->SetBaudRateUserDefined(4800);
    FCommPtr->Open();
    const bool ok = Show([&] {
        FDlg->Rate->setEditText(typed);
        QTest::mouseClick(FDlg->btnOk, Qt::LeftButton);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(ok);
    QVERIFY(FCaught->Empty());
    QCOMPARE(FCommPtr->BaudRate(), baudRate);
    QVERIFY(FCommPtr->Active());
    // Read from the pty and not from the component, so it shows that the new rate reached the line
    // and was not merely stored.
    QCOMPARE(FPty->Speed(), static_cast<std::uint32_t>(lineSpeed));
}

void SetComTest::OkEnterInRateBox() {
    FCommPtr->Open();
    const bool ok = Show([&] {
        // Typed key by key, unlike the setEditText calls elsewhere, because the point is what
        // Return does inside the editable box: it must press the default OK button.
        QLineEdit* edit = FDlg->Rate->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, "1200");
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(ok);
    QCOMPARE(FCommPtr->BaudRate(), 1200);
    QCOMPARE(FDlg->Rate->count(), 9); // the typed speed was not added to the list
}

// A rate that can't be read must stop OK before anything is applied or closed. The parity is
// changed too, to show that the valid choices are held back along with the bad rate.
void SetComTest::OkBadRateKeepsTheDialogAndThePort() {
    FCommPtr->SetBaudRate(1200);
    FCommPtr->SetParityBits(cpbOdd);
    FCommPtr->Open();
    // The same descriptor number afterwards is taken as the sign that the port was left open and
    // not opened again.
    const int handle = FCommPtr->Handle();
    QString told;
    bool stillShown = false;
    const bool ok = Show([&] {
        FDlg->Rate->setEditText(QStringLiteral("12abc"));
        Click(FDlg->rdiParity->Button(3));
        // The message box runs its own loop: read and close it from there.
        QTimer::singleShot(0, FDlg.get(), [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            told = box->text();
            // Accepting ends the box's loop. The next step is queued, so that the dialog is looked
            // at after this handler has returned, and Cancel then ends the dialog's own loop.
            box->accept();
            QTimer::singleShot(0, FDlg.get(), [&] {
                stillShown = FDlg->isVisible();
                QVERIFY(FCommPtr->Active());
                QTest::mouseClick(FDlg->btnCancel, Qt::LeftButton);
            });
        });
        // This click does not return while the message box is open, so the timer that closes the
        // box has to be armed before it.
        QTest::mouseClick(FDlg->btnOk, Qt::LeftButton);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(!ok);
    QVERIFY(stillShown);
    // The dialog itself tells the user, which is why the list of caught exceptions must stay
    // empty.
    QCOMPARE(told, QStringLiteral("'12abc' は通信速度ではありません。9600 のような整数 (bit/s) を"
                                  "入れてください。"));
    QVERIFY(FCaught->Caught().empty());
    // The old port went on serving, with every old setting.
    QVERIFY(FCommPtr->Active());
    QCOMPARE(FCommPtr->Handle(), handle);
    QCOMPARE(FCommPtr->BaudRate(), 1200);
    QCOMPARE(FCommPtr->ParityBits(), cpbOdd);
}

// With port 5 the last button is already selected, so pressing OK without touching anything stores
// port 4. The dialog can't keep a port beyond its list.
void SetComTest::OkPortBeyondList() {
    FCommPtr->SetPort(5);
    const bool ok = Show([&] {
        QVERIFY(FDlg->rdiPort->Button(3)->isChecked());
        QTest::mouseClick(FDlg->btnOk, Qt::LeftButton);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(ok);
    QVERIFY(FCaught->Empty());
    QCOMPARE(FCommPtr->Port(), std::uint8_t{4});
    QVERIFY(FCommPtr->Active());
}

// With nothing selected, index -1 goes back as port 0. The device map would name a device even for
// 0, yet the open must fail. The result is still true, because OK did close the dialog; the error
// arrives separately as one caught exception.
void SetComTest::OkPortZeroFailsToOpen() {
    // Opening once with the default port shows that the pty works, so the later failure comes from
    // the port number.
    FCommPtr->Open();
    FCommPtr->Close();
    FCommPtr->SetPort(0);
    const bool ok = Show([&] {
        QCOMPARE(FDlg->rdiPort->ItemIndex(), -1);
        QTest::mouseClick(FDlg->btnOk, Qt::LeftButton);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(ok);
    QCOMPARE(FCommPtr->Port(), std::uint8_t{0});
    QCOMPARE(FCaught->Caught().size(), std::size_t{1});
    QCOMPARE(FCaught->Caught()[0].Kind, std::string("ECommOpenError -1"));
    QCOMPARE(QString::fromStdString(FCaught->Caught()[0].Message),
             QStringLiteral("オープンエラー ErrorCode = -1\nCOM0"));
    QVERIFY(!FCommPtr->Active());
}

// Index 1 stands for 8 bits and 0 for 7. No selection, -1, continues the sequence to 6 bits, so a
// component set to 5 or 4 bits comes back as 6 after an OK that changed nothing.
void SetComTest::OkByteSize_data() {
    QTest::addColumn<TCommByteSize>("before");
    QTest::addColumn<TCommByteSize>("after");
    QTest::newRow("cbs8 kept") << cbs8 << cbs8;
    QTest::newRow("cbs7 kept") << cbs7 << cbs7;
    QTest::newRow("cbs6: no selection, 6 bits") << cbs6 << cbs6;
    QTest::newRow("cbs5: no selection, 6 bits") << cbs5 << cbs6;
    QTest::newRow("cbs4: no selection, 6 bits") << cbs4 << cbs6;
}

void SetComTest::OkByteSize() {
    QFETCH(TCommByteSize, before);
    QFETCH(TCommByteSize, after);
    FCommPtr->SetByteSize(before);
    FCommPtr->Open();
    // Leaves the line at 300, so the 9600 read at the end can only come from the port being opened
    // again.
    FPty->Scramble();
    const bool ok = Show([&] { QTest::mouseClick(FDlg->btnOk, Qt::LeftButton); });
    QVERIFY(!FTimedOut);
    QVERIFY(ok);
    QVERIFY(FCaught->Empty());
    QCOMPARE(FCommPtr->byteSize(), after);
    QVERIFY(FCommPtr->Active());
    QCOMPARE(FPty->Speed(), 9600u); // reopened
}

// Index -1 stored in an unsigned byte becomes 255. LoadControlsGroups has the way back for stop
// bits, where 255 selects the last button.
void SetComTest::OkEmptySelections() {
    FCommPtr->Open();
    const bool ok = Show([&] {
        FDlg->rdiStopBit->SetItemIndex(-1);
        FDlg->rdiParity->SetItemIndex(-1);
        QTest::mouseClick(FDlg->btnOk, Qt::LeftButton);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(ok);
    QCOMPARE(int{FCommPtr->StopBits()}, 255);
    QCOMPARE(int{FCommPtr->ParityBits()}, 255);
}

// Starts with even parity on button 2, so the click on button 3 is a real change, from cpbEven to
// cpbMark.
void SetComTest::OkParityChosen() {
    FCommPtr->SetParityBits(cpbEven);
    FCommPtr->Open();
    const bool ok = Show([&] {
        QCOMPARE(FDlg->rdiParity->ItemIndex(), 2);
        Click(FDlg->rdiParity->Button(3));
        QTest::mouseClick(FDlg->btnOk, Qt::LeftButton);
    });
    QVERIFY(!FTimedOut);
    QVERIFY(ok);
    QVERIFY(FCaught->Empty());
    QCOMPARE(FCommPtr->ParityBits(), cpbMark);
    QVERIFY(FCommPtr->Active());
}

// Every property gets a value other than the one the component starts with where a button exists
// for it, so a control that fell back to a default would show. OK must then write the same values
// back and open the port anew.
void SetComTest::OkUnchangedReopens() {
    FCommPtr->SetBaudRate(19200);
    FCommPtr->SetByteSize(cbs7);
    FCommPtr->SetParityBits(cpbOdd);
    FCommPtr->SetStopBits(csb2);
    FCommPtr->SetPort(2);
    FCommPtr->Open();
    // The flow group is disabled and always shows the same entry, so OK must keep the component's
    // own flow setting and not store what the group shows.
    const TCommFlowControls flow = FCommPtr->FlowControls();
    // Settings the reopen must put back.
    FPty->Scramble();
    const bool ok = Show([&] { QTest::mouseClick(FDlg->btnOk, Qt::LeftButton); });
    QVERIFY(!FTimedOut);
    QVERIFY(ok);
    QVERIFY(FCaught->Empty());
    QVERIFY(FCommPtr->Active());
    QCOMPARE(FCommPtr->BaudRate(), 19200);
    QCOMPARE(FCommPtr->byteSize(), cbs7);
    QCOMPARE(FCommPtr->ParityBits(), cpbOdd);
    QCOMPARE(FCommPtr->StopBits(), csb2);
    QCOMPARE(FCommPtr->Port(), std::uint8_t{2});
    QVERIFY(FCommPtr->FlowControls() == flow);
    QCOMPARE(FPty->Speed(), 19200u);
    // Two stop bits were set and the scramble had flipped the line to one, so finding two again
    // means that the reopen wrote the settings.
    QVERIFY(FPty->TwoStopBits());
}

// Cancel and Esc clear FOk, while the close box leaves it alone. With FOk still true from an
// earlier OK, closing that way returns true although nothing was applied.
void SetComTest::LeavingChangesNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("fOk");
    QTest::newRow("Cancel button") << "cancel" << false;
    QTest::newRow("Esc") << "escape" << false;
    QTest::newRow("close box keeps FOk") << "close" << true;
}

void SetComTest::LeavingChangesNothing() {
    QFETCH(QString, how);
    QFETCH(bool, fOk);
    FCommPtr->SetParityBits(cpbEven);
    FCommPtr->Open();
    FDlg->FOk = true; // as an earlier OK left it
    const int handle = FCommPtr->Handle();
    // Kept to check that the watcher is the same object afterwards; a port closed and opened again
    // could get the same descriptor number.
    const TCommWatch* watcher = FCommPtr->Watcher();
    // A reopen or a setting applied would put the component's settings back on the line.
    FPty->Scramble();
    // Read after the scramble, so these are the foreign settings, 300 and flipped stop bits, that
    // must still be on the line at the end.
    const std::uint32_t speed = FPty->Speed();
    const bool twoStopBits = FPty->TwoStopBits();
    QCOMPARE(speed, 300u);
    // Changes four controls before leaving, so that a way out which applies even one of them is
    // caught by the comparisons below.
    const bool ok = Show([&] {
        FDlg->Rate->setEditText("1200");
        Click(FDlg->rdiParity->Button(3));
        Click(FDlg->rdiPort->Button(2));
        Click(FDlg->rdiStopBit->Button(2));
        if (how == "cancel")
            QTest::mouseClick(FDlg->btnCancel, Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(FDlg->Rate->lineEdit(), Qt::Key_Escape);
        else
            FDlg->close();
    });
    QVERIFY(!FTimedOut);
    QCOMPARE(ok, fOk);
    QCOMPARE(FDlg->FOk, fOk);
    QVERIFY(FDlg->isHidden());
    QVERIFY(FCaught->Empty());
    QVERIFY(FCommPtr->Active());
    QCOMPARE(FCommPtr->Handle(), handle);
    QVERIFY(FCommPtr->Watcher() == watcher);
    // The test set just the parity, so 9600, port 1 and one stop bit are the component's starting
    // values, not the 1200, port 3 and two stop bits chosen in the dialog.
    QCOMPARE(FCommPtr->BaudRate(), 9600);
    QCOMPARE(FCommPtr->ParityBits(), cpbEven);
    QCOMPARE(FCommPtr->Port(), std::uint8_t{1});
    QCOMPARE(FCommPtr->StopBits(), csb1);
    QCOMPARE(FPty->Speed(), speed);
    QCOMPARE(FPty->TwoStopBits(), twoStopBits);
}

int main(int argc, char** argv) {
    // Must come before the QApplication is built, because the platform is chosen in its
    // constructor. It replaces any value from the environment, so the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetComTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SetComTest.moc"
