// The communication settings dialog: shows the serial component's settings and, on OK,
// closes the port, stores the user's choice and opens the port again.
#pragma once

#include "app/desktop/RadioGroup.h"
#include "serial/Comm.h"
#include "vcl/Classes.h"

#include <QDialog>

#include <functional>
#include <string>

class QComboBox;
class TDeviceBox;
namespace line {
class TSerialPortList;
}
class QKeyEvent;
class QLabel;
class QPushButton;

class TSetCom : public QDialog, public vcl::TObject {
    Q_OBJECT
public:
    // FormCreate runs here: comm is the main window's component.
    explicit TSetCom(TComm* comm, QWidget* parent = nullptr);

    // Writes the device of a port ("" removes the entry, so the default applies again).
    using TDeviceWriter = std::function<void(int port, const std::string& device)>;
    // Gives the dialog its device list beside the port choice: every serial device of the
    // system, or a typed name; on OK a device other than the port's present one is written
    // through writer before the port opens again.
    void SetDevices(line::TSerialPortList& list, TDeviceWriter writer);

    // Fills the controls from FComm, shows the dialog modally, returns FOk.
    bool ShowSettings();
    void LoadControls();

    // Handlers, as the form binds them.
    void FormCreate();
    // Raises what the conversion or the reopen raises; the OK button hands that to the
    // central handler and closes the dialog all the same.
    void btnOkClick();
    void btnCancelClick();

    // Controls, in tab order.
    QComboBox* Rate;
    TRadioGroup* rdiDataBit;
    TRadioGroup* rdiStopBit;
    TRadioGroup* rdiPort;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    TRadioGroup* rdiParity;
    TRadioGroup* rdiFlow;
    QLabel* Label1;
    QLabel* Label2 = nullptr;         // "デバイス", with SetDevices
    TDeviceBox* cmbDevice = nullptr;  // with SetDevices
    QLabel* lblDescription = nullptr; // the chosen device's description, with SetDevices
    // The dialog's size once it has the device row.
    static constexpr int DevicesWidth = 640;
    static constexpr int DevicesHeight = 306;

    TComm* FComm;
    bool FOk = false;
    // How OK closes the port, when the window has its own way (one that keeps it painting
    // while the watcher ends); FComm->Close() otherwise.
    std::function<void()> CloseComm;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowPortDevices();
    void ShowChosenDevice(); // the device box follows the port choice
    void ShowDescription();  // under the device box

    TDeviceWriter FDeviceWriter;
};

// The whole number a text stands for: optional leading blanks, an optional sign, decimal
// digits, nothing after them, within 32 bits. Raises vcl::EConvertError otherwise.
std::int32_t StrToInt(const std::string& text);
