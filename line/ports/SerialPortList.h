// The serial devices the system has, for the settings dialog's device list: each by its
// stable name with what the system knows of it. The list comes through this small interface
// so the dialog can be tested with a fake; the system's own one asks udev.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace line {

struct TSerialPortInfo {
    std::string Path;   // the name to open: /dev/serial/by-id/... where udev made one
    std::string Device; // the kernel's node, /dev/ttyUSB0
    std::string Vendor;
    std::string Product;
    std::string Serial;
    std::string Driver;   // ftdi_sio, cp210x, ch341, cdc_acm, serial ...
    std::string VendorId; // USB ids as four hex digits, empty for other buses
    std::string ProductId;
    std::string SerialId = {};        // udev's ID_SERIAL: vendor, model and serial in one
    std::string Interface = {};       // ID_USB_INTERFACE_NUM: which port of a multi-port chip
    bool ModemManagerIgnores = false; // ID_MM_DEVICE_IGNORE is set

    // "FTDI FT232R USB UART, serial A10K3X, ftdi_sio (/dev/ttyUSB0)": what is known, in order.
    std::string Description() const;
};

class TSerialPortList {
public:
    virtual ~TSerialPortList() = default;
    // Every serial device now present, USB adapters first.
    virtual std::vector<TSerialPortInfo> Ports() = 0;
    // A descriptor that becomes readable when a device comes or goes; -1 when the system
    // cannot tell (the list is then only read when asked).
    virtual int ChangeFd() const = 0;
    // Takes the pending notices; true when a serial device came or went.
    virtual bool TakeChanges() = 0;
};

// The system's list, through libudev.
std::unique_ptr<TSerialPortList> MakeSystemPortList();

// The name a user can rely on among a node's links: /dev/serial/by-id first (it names the
// adapter and survives replugging), then /dev/serial/by-path, else the node itself.
std::string StableName(const std::string& node, const std::vector<std::string>& links);

// USB adapters (with ids) first, then the rest; each group by name.
void SortPorts(std::vector<TSerialPortInfo>& ports);

} // namespace line
