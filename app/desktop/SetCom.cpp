/*
 * Builds a modal dialog over a serial component, copies the component's settings into the controls
 * and writes them back on OK. LoadControls runs at construction and again before ShowSettings
 * shows the dialog, so the controls start from the component's current state. SetDevices adds a
 * device row; without it cmbDevice stays null and the device steps are skipped. OK checks the
 * speed first, then btnOkClick closes the port, stores the settings and opens it again.
 * ShowSettings returns FOk, which the button handlers set.
 */
#include "app/desktop/SetCom.h"

#include "app/desktop/DeviceBox.h"
#include "app/service/ErrorText.h"

#include "vcl/Forms.h"
#include "vcl/SysUtils.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include <cstdint>
#include <cstdio>
#include <limits>

std::int32_t StrToInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Remembers where the digits start, so that an empty text or a lone sign can be told from a
    // number.
    const std::size_t digits = i;
    std::int64_t value = 0;
    // The magnitude of the most negative 32-bit number.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping here keeps the 64-bit value from overflowing, however many digits follow.
        if (value > limit)
            break;
    }
    // The limit itself is valid only with a minus sign: "-2147483648" passes and "2147483648"
    // raises. "12a" raises because the scan stops at index 2 of 3, and so does a trailing blank.
    if (i == digits || i != text.size() || value > limit || (!negative && value == limit))
        throw vcl::EConvertError("'" + text + "' は整数ではありません");
    return static_cast<std::int32_t>(negative ? -value : value);
}

TSetCom::TSetCom(TComm* comm, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FComm(comm) {
    setWindowTitle(tr("通信設定"));
    setFixedSize(391, 248);

    Rate = new QComboBox(this);
    Rate->setObjectName(QStringLiteral("Rate"));
    Rate->setEditable(true);
    // A typed speed is read on OK; Enter must not add it to the list.
    Rate->setInsertPolicy(QComboBox::NoInsert);
    Rate->addItems(
        {"4800", "9600", "19200", "38400", "51200", "57600", "115200", "230400", "460800"});
    Rate->setGeometry(8, 32, 105, 23);

    rdiDataBit = new TRadioGroup(tr("DataBit"), {tr("7bit"), tr("8bit")}, 1, this);
    rdiDataBit->setObjectName(QStringLiteral("rdiDataBit"));
    rdiDataBit->setGeometry(8, 80, 73, 65);
    rdiDataBit->SetItemIndex(1);
    // Disabled for the user only: LoadControls still sets this group and btnOkClick still reads it
    // back.
    rdiDataBit->setEnabled(false);

    rdiStopBit = new TRadioGroup(tr("StopBit"), {tr("1bit"), tr("1.5bit"), tr("2bit")}, 1, this);
    rdiStopBit->setObjectName(QStringLiteral("rdiStopBit"));
    rdiStopBit->setGeometry(8, 152, 73, 89);
    rdiStopBit->SetItemIndex(0);

    rdiPort = new TRadioGroup(tr("Port"), {tr("Port 1"), tr("Port 2"), tr("Port 3"), tr("Port 4")},
                              2, this);
    rdiPort->setObjectName(QStringLiteral("rdiPort"));
    rdiPort->setGeometry(120, 8, 169, 73);
    rdiPort->SetItemIndex(0);

    btnOk = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), tr("OK(&O)"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(296, 216, 89, 25);
    btnOk->setDefault(true);

    btnCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                tr("Cancel(&C)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(296, 184, 89, 25);
    // With this off, Enter on a focused Cancel button goes to the dialog's default button, OK;
    // Space still presses Cancel.
    btnCancel->setAutoDefault(false);

    rdiParity = new TRadioGroup(
        tr("Parity"), {tr("None"), tr("Odd"), tr("Even"), tr("Mark"), tr("Space")}, 1, this);
    rdiParity->setObjectName(QStringLiteral("rdiParity"));
    rdiParity->setGeometry(88, 96, 89, 145);
    rdiParity->SetItemIndex(0);

    // Shown only: the dialog leaves the component's flow control alone.
    rdiFlow = new TRadioGroup(tr("Flow"), {tr("Dtr/Dts"), tr("Rts/Cts"), tr("Xon/Xoff")}, 1, this);
    rdiFlow->setObjectName(QStringLiteral("rdiFlow"));
    rdiFlow->setGeometry(184, 96, 105, 145);
    rdiFlow->SetItemIndex(1);
    rdiFlow->setEnabled(false);

    Label1 = new QLabel(tr("通信速度"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 8, 60, 15);

    // Tab order follows the creation order above; the label takes no focus.
    connect(btnOk, &QPushButton::clicked, this, [this] {
        // A speed that is no number is told before anything changes: the dialog stays open
        // and the port goes on serving with its old settings.
        try {
            // Only a check, the number is discarded: btnOkClick converts the same text again after
            // it has closed the port.
            StrToInt(Rate->currentText().toStdString());
        } catch (const vcl::EConvertError& e) {
            const std::string text = SpeedErrorText(Rate->currentText().toStdString());
            std::fprintf(stderr, "%s\n", vcl::OneLine(text).c_str());
            QMessageBox::critical(this, windowTitle(), QString::fromStdString(text));
            Rate->setFocus();
            return;
        }
        // The result is OK before the handler runs, so the dialog closes even when it raises.
        setResult(QDialog::Accepted);
        // Caught here so that the exception does not leave a Qt signal handler and done below is
        // still reached.
        try {
            btnOkClick();
        } catch (const std::exception& e) {
            vcl::Application->HandleException(this, e);
        }
        done(QDialog::Accepted);
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        btnCancelClick();
        done(QDialog::Rejected);
    });

    // Comes last because loading writes to the controls created above. The device row does not
    // exist yet, so that part of the loading does nothing.
    FormCreate();
}

void TSetCom::FormCreate() {
    LoadControls();
}

bool TSetCom::ShowSettings() {
    LoadControls();
    // The result of exec is not used; the answer comes from FOk.
    exec();
    return FOk;
}

void TSetCom::LoadControls() {
    // A BaudRate of -1 means that the speed is held in BaudRateUserDefined instead.
    const std::int32_t rate =
        FComm->BaudRate() == -1 ? std::int32_t{FComm->BaudRateUserDefined()} : FComm->BaudRate();
    const QString text = QString::number(rate);
    const int item = Rate->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (item >= 0) {
        Rate->setCurrentIndex(item);
        Rate->setEditText(text);
    } else {
        // A speed that is not in the list shows an empty box.
        Rate->setCurrentIndex(-1);
        Rate->setEditText(QString());
    }

    // The component's value is the number of bits less 4 and the first item is 7 bits. For 8 bits
    // the value 4 gives 4 + 4 - 7 = 1, the second item; btnOkClick reverses this with 1 + 7 - 4 =
    // 4.
    rdiDataBit->SetItemIndex(int{FComm->byteSize()} + 4 - 7);
    // Ports count from 1 and items from 0, so Port 0 selects nothing.
    rdiPort->SetItemIndex(int{FComm->Port()} - 1);
    rdiStopBit->SetItemIndex(int{FComm->StopBits()});
    rdiParity->SetItemIndex(int{FComm->ParityBits()});
    ShowPortDevices();
    // Needed even though the port buttons call it too: they do so only when the selection changes,
    // and the device of an unchanged port may be another one now.
    ShowChosenDevice();
}

// Meant for one call per dialog, since each call creates a new row of controls. The label for the
// description must exist before the device box is connected, because the handler writes to it.
void TSetCom::SetDevices(line::TSerialPortList& list, TDeviceWriter writer) {
    FDeviceWriter = std::move(writer);
    // A row of its own under the other controls, wide enough for a whole
    // /dev/serial/by-id name, with the device's description under it.
    setFixedSize(DevicesWidth, DevicesHeight);
    Label2 = new QLabel(tr("デバイス"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(8, 254, 60, 23);
    cmbDevice = new TDeviceBox(list, this);
    cmbDevice->setObjectName(QStringLiteral("cmbDevice"));
    cmbDevice->setGeometry(72, 254, DevicesWidth - 80, 23);
    lblDescription = new QLabel(this);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    lblDescription->setGeometry(72, 281, DevicesWidth - 80, 19);
    // This signal comes for a typed name as well as for a picked one, so the description follows
    // each keystroke.
    connect(cmbDevice, &QComboBox::currentTextChanged, this, [this] { ShowDescription(); });
    Label2->setBuddy(cmbDevice);
    // The box is created after the other controls and would otherwise come last in the tab order.
    setTabOrder(rdiPort, cmbDevice);
    for (int i = 0; i < rdiPort->Count(); ++i)
        connect(rdiPort->Button(i), &QRadioButton::toggled, this, [this](bool on) {
            // Changing the port toggles two buttons, one off and one on; acting on the second
            // alone updates the row once.
            if (on)
                ShowChosenDevice();
        });
    // The port is already selected, so no toggle will fill the new row at first.
    ShowChosenDevice();
}

void TSetCom::ShowDescription() {
    // Find gives null for a name that is not in the list, which leads to the placeholder text
    // below.
    const line::TSerialPortInfo* info = cmbDevice->Find(cmbDevice->Device());
    const std::string description = info != nullptr ? info->Description() : std::string();
    lblDescription->setText(description.empty() ? tr("(システムの一覧にないデバイス)")
                                                : QString::fromStdString(description));
}

void TSetCom::ShowChosenDevice() {
    if (cmbDevice == nullptr)
        return;
    // With no port selected, -1 + 1 gives 0 and the path stays empty.
    const int port = rdiPort->ItemIndex() + 1;
    const std::string path = port > 0 ? FComm->DevicePathOf(port) : std::string();
    cmbDevice->SetDevice(path);
    cmbDevice->setToolTip(QString::fromStdString(path));
    // Called directly as well, since no text change is signalled when the new port has the same
    // device text.
    ShowDescription();
}

void TSetCom::btnOkClick() {
    // The port is closed before any setting changes, so the new values take effect together at
    // Open.
    if (CloseComm)
        CloseComm();
    else
        FComm->Close();
    // Set before the steps that can raise, so ShowSettings returns true even when the conversion
    // or Open fails.
    FOk = true;
    FComm->SetBaudRate(StrToInt(Rate->currentText().toStdString()));
    // Sums in 8 bits: an empty selection (-1) gives 6 data bits, Port 0 and 255.
    const auto dataBits = static_cast<std::uint8_t>(rdiDataBit->ItemIndex() + 7);
    FComm->SetByteSize(static_cast<TCommByteSize>(static_cast<std::uint8_t>(dataBits - 4)));
    FComm->SetPort(static_cast<std::uint8_t>(rdiPort->ItemIndex() + 1));
    FComm->SetStopBits(
        static_cast<TCommStopBits>(static_cast<std::uint8_t>(rdiStopBit->ItemIndex())));
    FComm->SetParityBits(
        static_cast<TCommParityBits>(static_cast<std::uint8_t>(rdiParity->ItemIndex())));
    // Port() is the newly stored port here, so this must follow SetPort. The device is compared
    // with the one that port has now, and an unchanged one is not written: a port on its default
    // device gets no entry of its own.
    if (cmbDevice != nullptr && FDeviceWriter && FComm->Port() > 0) {
        const std::string chosen = cmbDevice->Device();
        if (chosen != FComm->DevicePathOf(FComm->Port()))
            FDeviceWriter(FComm->Port(), chosen);
    }
    // Last, so that the port opens with the stored settings and after the writer has been told of
    // a new device.
    FComm->Open();
}

void TSetCom::btnCancelClick() {
    FOk = false;
}

// Esc is the Cancel button's, as Enter is the default button's; the close box (QDialog's
// reject) runs no handler.
void TSetCom::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Going through the button runs btnCancelClick, which clears FOk; QDialog's own handling
        // of Esc would only reject.
        btnCancel->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Each port button tells which device it opens, as the component would find it now.
void TSetCom::ShowPortDevices() {
    // Runs with each LoadControls, so the tips are renewed whenever ShowSettings opens the dialog.
    for (int i = 0; i < rdiPort->Count(); ++i) {
        const std::string path = FComm->DevicePathOf(i + 1);
        rdiPort->Button(i)->setToolTip(path.empty() ? tr("デバイスなし")
                                                    : QString::fromStdString(path));
    }
}
