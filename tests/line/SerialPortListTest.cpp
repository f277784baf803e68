/*
 * Checks how serial ports are named, sorted and described, first on fixed data and then on the
 * machine the test runs on. The fixed cases hand made-up links and port records to StableName and
 * SortPorts, so they need no hardware. The last test compares the list from MakeSystemPortList
 * with the device files themselves, and with no port present its loop has nothing to check.
 */
#include "line/ports/SerialPortList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace line {
namespace {

// A by-id link wins even when a by-path link is listed before it. A link from neither directory,
// such as /dev/gps0, is passed over and the plain device path comes back.
TEST(SerialPortListTest, StableNamePrefersTheAdaptersOwnName) {
    struct {
        std::vector<std::string> links;
        const char* expected;
    } cases[] = {
        {{}, "/dev/ttyUSB0"},
        {{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"},
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"},
        {{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
          "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3X-if00-port0"},
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3X-if00-port0"},
        {{"/dev/gps0"}, "/dev/ttyUSB0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StableName("/dev/ttyUSB0", c.links), c.expected);
}

TEST(SerialPortListTest, AdaptersComeFirstAndSayWhatTheyAre) {
    TSerialPortInfo ftdi{"/dev/serial/by-id/usb-FTDI_FT232R-if00",
                         "/dev/ttyUSB0",
                         "FTDI",
                         "FT232R USB UART",
                         "A10K3X",
                         "ftdi_sio",
                         "0403",
                         "6001"};
    TSerialPortInfo uart{"/dev/ttyS0", "/dev/ttyS0", "", "", "", "serial", "", ""};
    TSerialPortInfo acm{"/dev/ttyACM0", "/dev/ttyACM0", "Arduino", "", "",
                        "cdc_acm",      "2341",         "0043"};
    // The built-in port starts in front, so a list left unsorted fails the test.
    std::vector<TSerialPortInfo> ports{uart, ftdi, acm};
    SortPorts(ports);
    EXPECT_EQ(ports[0].Device, "/dev/ttyUSB0"); // its stable name sorts first
    EXPECT_EQ(ports[1].Device, "/dev/ttyACM0");
    EXPECT_EQ(ports[2].Device, "/dev/ttyS0");
    EXPECT_EQ(ftdi.Description(),
              "FTDI FT232R USB UART, serial A10K3X, ftdi_sio, 0403:6001 (/dev/ttyUSB0)");
    // With the other fields empty only the driver name is left, and no device path follows in
    // brackets, since Path and Device are the same here.
    EXPECT_EQ(uart.Description(), "serial");
}

// The real list of this machine: only devices that are there, each reachable by its name.
TEST(SerialPortListTest, TheSystemListNamesRealDevices) {
    auto list = MakeSystemPortList();
    for (const TSerialPortInfo& port : list->Ports()) {
        SCOPED_TRACE(port.Path);
        struct stat st {};
        ASSERT_EQ(::stat(port.Path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        // canonical follows links to their end, so a by-id name must lead to exactly the node in
        // Device.
        EXPECT_EQ(std::filesystem::canonical(port.Path), port.Device);
        for (const char* virtualTerminal : {"/dev/tty0", "/dev/tty1", "/dev/ptmx", "/dev/console"})
            EXPECT_NE(port.Device, virtualTerminal);
    }
    EXPECT_FALSE(list->TakeChanges()); // nothing plugged meanwhile
}

} // namespace
} // namespace line
