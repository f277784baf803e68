// The settings dialog's device list over a fake enumeration: names, descriptions, typed
// entries, and plugging or unplugging while it is shown.
#include "app/desktop/DeviceBox.h"
#include "FakePortList.h"

#include <QLineEdit>
#include <QtTest>

namespace {

const line::TSerialPortInfo Ftdi{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0",
                                 "/dev/ttyUSB0",
                                 "FTDI",
                                 "FT232R USB UART",
                                 "A1",
                                 "ftdi_sio",
                                 "0403",
                                 "6001"};
const line::TSerialPortInfo Uart{"/dev/ttyS0", "/dev/ttyS0", "", "", "", "serial", "", ""};
const line::TSerialPortInfo Ch340{"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0",
                                  "/dev/ttyUSB1",
                                  "1a86",
                                  "USB Serial",
                                  "",
                                  "ch341",
                                  "1a86",
                                  "7523"};

} // namespace

class DeviceBoxTest : public QObject {
    Q_OBJECT

private slots:
    void ListsEveryDeviceByItsStableName() {
        TFakePortList list;
        list.List = {Ftdi, Uart};
        TDeviceBox box(list);
        QCOMPARE(box.count(), 2);
        QCOMPARE(box.itemData(0).toString(), QString::fromStdString(Ftdi.Path));
        QVERIFY(box.itemText(0).contains("FTDI FT232R USB UART, serial A1, ftdi_sio"));
        QCOMPARE(box.itemData(1).toString(), QString("/dev/ttyS0"));
        box.setCurrentIndex(0);
        QCOMPARE(box.Device(), Ftdi.Path); // the name, not the description
        box.SetDevice("/dev/ttyS0");
        QCOMPARE(box.currentIndex(), 1);
        QCOMPARE(box.Find("/dev/ttyUSB0"), &box.Ports()[0]);
    }

    // The box is narrower than an entry with its description: the chosen entry shows the
    // device's name (its start), and its whole text is the tip.
    void AChosenEntryShowsFromItsStart() {
        TFakePortList list;
        list.List = {Ftdi, Uart};
        TDeviceBox box(list);
        box.resize(90, box.sizeHint().height());
        box.show();
        box.SetDevice(Ftdi.Path);
        QCOMPARE(box.lineEdit()->cursorPosition(), 0);
        QCOMPARE(box.toolTip(), box.itemText(0));
        box.lineEdit()->end(false);
        box.SetDevice("/dev/ttyS0");
        QCOMPARE(box.lineEdit()->cursorPosition(), 0);
        QCOMPARE(box.toolTip(), box.itemText(1));
    }

    void AnEntryCanBeTyped() {
        TFakePortList list;
        list.List = {Uart};
        TDeviceBox box(list);
        box.SetDevice("/dev/pts/7");
        QCOMPARE(box.Device(), std::string("/dev/pts/7"));
        box.clearEditText();
        QTest::keyClicks(&box, "  /dev/ttyACM3 ");
        QCOMPARE(box.Device(), std::string("/dev/ttyACM3"));
        QCOMPARE(box.count(), 1); // typing adds nothing to the list
    }

    void PluggingAndUnpluggingUpdateTheList() {
        TFakePortList list;
        list.List = {Uart};
        TDeviceBox box(list);
        box.show();
        box.SetDevice("/dev/pts/7"); // typed: kept through the changes
        list.List = {Ftdi, Uart};
        list.Announce();
        QTRY_COMPARE(box.count(), 2);
        QCOMPARE(box.Device(), std::string("/dev/pts/7"));
        box.setCurrentIndex(0);
        list.List = {Ch340, Ftdi, Uart};
        list.Announce();
        QTRY_COMPARE(box.count(), 3);
        QCOMPARE(box.Device(), Ftdi.Path); // the chosen adapter stays chosen
        list.List = {Uart};
        list.Announce();
        QTRY_COMPARE(box.count(), 1);
        QCOMPARE(box.Device(), Ftdi.Path); // gone, but still what the user chose
    }
};

QTEST_MAIN(DeviceBoxTest)
#include "DeviceBoxTest.moc"
