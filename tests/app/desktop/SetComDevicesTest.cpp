// The settings dialog's device list: it follows the port choice, lists what the system has,
// takes a typed name, and OK writes the choice to [Devices] COMn, keeping every other line
// of the section, before the port opens again. With the real main window over a pty.
#include "FakePortList.h"
#include "app/desktop/DeviceBox.h"
#include "app/desktop/MainForm.h"
#include "app/desktop/SetCom.h"
#include "drives/DriveContext.h"
#include "tests/app/desktop/StartupDirTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PtyPair.h"
#include "vcl/Forms.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using qevw::testsupport::ReadAll;

} // namespace

class SetComDevicesTest : public TStartupDirTest {
    Q_OBJECT

private slots:
    void init() { EnterStartupDir(); }
    void cleanup() { LeaveStartupDir(); }

    void TheListFollowsThePortAndOkWritesOnlyAChangedDevice() {
        TComm comm(nullptr);
        comm.SetDeviceMap([](int port) -> std::optional<std::string> {
            return "/dev/qevw-port" + std::to_string(port);
        });
        TSetCom dialog(&comm);
        TFakePortList list;
        list.List = {{"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", "/dev/ttyUSB0", "FTDI",
                      "FT232R", "", "ftdi_sio", "0403", "6001"}};
        std::vector<std::pair<int, std::string>> written;
        dialog.SetDevices(
            list, [&](int port, const std::string& device) { written.emplace_back(port, device); });
        QVERIFY(dialog.cmbDevice != nullptr);
        // A row of its own under the other controls, which stay where they were.
        QCOMPARE(dialog.cmbDevice->geometry(), QRect(72, 254, 560, 23));
        QCOMPARE(dialog.size(), QSize(640, 306));
        QCOMPARE(dialog.rdiPort->geometry(), QRect(120, 8, 169, 73));
        QCOMPARE(dialog.btnOk->geometry(), QRect(296, 216, 89, 25));
        // A whole stable name fits the box, its arrow aside.
        QVERIFY(dialog.cmbDevice->fontMetrics().horizontalAdvance(
                    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0") +
                    40 <
                dialog.cmbDevice->width());
        dialog.LoadControls();
        QCOMPARE(dialog.cmbDevice->Device(), std::string("/dev/qevw-port1"));
        QCOMPARE(dialog.cmbDevice->count(), 1);
        dialog.rdiPort->Button(2)->setChecked(true);
        QCOMPARE(dialog.cmbDevice->Device(), std::string("/dev/qevw-port3"));
        dialog.btnOk->click(); // unchanged: nothing written (the open fails, as it may)
        QVERIFY(written.empty());
        dialog.LoadControls();
        dialog.rdiPort->Button(1)->setChecked(true);
        dialog.cmbDevice->setCurrentIndex(0);
        QCOMPARE(dialog.lblDescription->text(), QString::fromStdString(list.List[0].Description()));
        dialog.btnOk->click();
        QCOMPARE(written.size(), std::size_t{1});
        QCOMPARE(written[0].first, 2);
        QCOMPARE(written[0].second, std::string("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"));
    }

    // The real run: ptys do not appear in udev, so the device is typed.
    void ATypedDeviceIsWrittenAndOpened() {
        std::ofstream(FIni, std::ios::binary)
            << "[Devices]\n; the lab's adapters\nCOM1=/dev/qevw-none\nCOM2 = /dev/ttyS9\n"
               "[Comm]\nPort=1\nParity=0\n";
        TDriveSet drives;
        TLineService service(drives, FLoop);
        TForm1 form(service);
        form.FormCreate();
        QVERIFY(form.Comm->Handle() < 0); // COM1 names no device yet
        TSetCom dialog(form.Comm);
        form.SetDialogs(&dialog, nullptr);
        dialog.LoadControls();
        QCOMPARE(dialog.cmbDevice->Device(), std::string("/dev/qevw-none"));
        QLineEdit* edit = dialog.cmbDevice->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromStdString(FPty->SlavePath));
        FErrors.clear();
        dialog.btnOk->click();
        QVERIFY(FErrors.empty());
        QVERIFY(dialog.FOk);
        QVERIFY(form.Comm->Handle() >= 0);
        QCOMPARE(form.Comm->DevicePath(), FPty->SlavePath);
        QCOMPARE(ReadAll(FIni), "[Devices]\n; the lab's adapters\nCOM1=" + FPty->SlavePath +
                                    "\nCOM2 = /dev/ttyS9\n[Comm]\nPort=1\nParity=0\n");
        // Emptied: the entry goes, and COM1 is the default device again.
        dialog.LoadControls();
        dialog.cmbDevice->lineEdit()->clear();
        dialog.btnOk->click();
        QCOMPARE(ReadAll(FIni),
                 std::string("[Devices]\n; the lab's adapters\nCOM2 = /dev/ttyS9\n[Comm]\n"
                             "Port=1\nParity=0\n"));
        QVERIFY(form.close());
    }
};

QTEST_MAIN(SetComDevicesTest)
#include "SetComDevicesTest.moc"
