// The system's serial devices as udev sees them. Without a running udev daemon (a container,
// a rescue system) enumeration still works from sysfs, hot-plug notices come from the
// kernel directly, and the by-id links are looked for in /dev/serial/by-id.
#include "line/ports/SerialPortList.h"

#include <libudev.h>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace line {

namespace {

// libudev answers null for a property or attribute that is absent, and a std::string must not be
// built from null, so absence becomes the empty string here and callers test only for empty().
std::string Text(const char* value) {
    return value != nullptr ? value : "";
}

// A udev property, else the sysfs attribute of the same fact.
std::string Fact(udev_device* device, const char* property, udev_device* usb, const char* attr) {
    std::string value = Text(udev_device_get_property_value(device, property));
    // An empty property counts as absent. The sysfs value is then returned as it is, blanks
    // included; with no USB ancestor there is nothing to ask and the result is empty.
    if (value.empty())
        return usb != nullptr ? Text(udev_device_get_sysattr_value(usb, attr)) : "";
    // A serial number is an identifier, so a '_' in it is kept, while an ID_MODEL of "USB_Serial"
    // becomes "USB Serial".
    if (std::strcmp(property, "ID_SERIAL_SHORT") != 0)
        for (char& c : value)
            if (c == '_')
                c = ' '; // udev's ID_VENDOR and ID_MODEL spell blanks as '_'
    return value;
}

// Walks up from the tty and returns the first driver name met, so the nearest driver wins over
// those of the hub or controller further up; empty when no ancestor has one. MakeUdevRule compares
// this name with "ftdi_sio".
std::string DriverOf(udev_device* device) {
    // A parent belongs to the child it was asked from and goes with it, so none of these is
    // released here.
    for (udev_device* d = udev_device_get_parent(device); d != nullptr;
         d = udev_device_get_parent(d)) {
        // Newer kernels put a serial-base "port" device between the tty and its hardware.
        const char* subsystem = udev_device_get_subsystem(d);
        if (subsystem != nullptr && std::strcmp(subsystem, "serial-base") == 0)
            continue;
        const char* driver = udev_device_get_driver(d);
        if (driver != nullptr)
            return driver;
    }
    return {};
}

std::vector<std::string> LinksOf(udev_device* device, const std::string& node) {
    std::vector<std::string> links;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_devlinks_list_entry(device)) {
        links.emplace_back(udev_list_entry_get_name(entry));
    }
    // The directories are searched only when udev itself lists no links for the device.
    if (!links.empty())
        return links;
    namespace fs = std::filesystem;
    std::error_code error;
    // Links from by-id come before those from by-path in the result.
    for (const char* dir : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
        // A directory that does not exist sets error and gives an empty range, so the loop body
        // simply does not run.
        for (const auto& link : fs::directory_iterator(dir, error)) {
            std::error_code ignored;
            // A link leads to this port when its fully resolved target is the node. A dangling
            // link resolves to an empty path, which equals no node.
            if (fs::canonical(link.path(), ignored) == node)
                links.push_back(link.path());
        }
    }
    return links;
}

// Ports that the kernel lists but that are not there: virtual terminals and the pty master,
// and the 8250 driver's placeholders for ports the machine does not have (type 0).
bool IsRealPort(udev_device* device) {
    const std::string syspath = Text(udev_device_get_syspath(device));
    if (syspath.find("/devices/virtual/") != std::string::npos)
        return false;
    // A tty without a parent has no hardware device behind it.
    if (udev_device_get_parent(device) == nullptr)
        return false;
    // Only a type of "0" rules a port out; a driver that offers no such attribute leaves type
    // null, and the port counts as real.
    const char* type = udev_device_get_sysattr_value(device, "type");
    return type == nullptr || std::strcmp(type, "0") != 0;
}

class TUdevPortList : public TSerialPortList {
public:
    // Failure here does not throw: without a context Ports() is empty, and without a monitor
    // ChangeFd() is -1 and TakeChanges() is false, so listing can work while notices do not.
    TUdevPortList() : FUdev(udev_new()) {
        if (FUdev == nullptr)
            return;
        // The "udev" source carries only what the daemon sends on, so without the daemon it would
        // stay silent. The choice is made once, at construction.
        const bool daemon = ::access("/run/udev/control", F_OK) == 0;
        FMonitor = udev_monitor_new_from_netlink(FUdev, daemon ? "udev" : "kernel");
        // The filter goes in before receiving starts, so that notices of other subsystems do not
        // queue up.
        if (FMonitor != nullptr &&
            (udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "tty", nullptr) < 0 ||
             udev_monitor_enable_receiving(FMonitor) < 0)) {
            udev_monitor_unref(FMonitor);
            FMonitor = nullptr;
        }
    }
    ~TUdevPortList() override {
        if (FMonitor != nullptr)
            udev_monitor_unref(FMonitor);
        if (FUdev != nullptr)
            udev_unref(FUdev);
    }
    // Each pointer stands for one reference that the destructor gives back; a copy would give it
    // back twice.
    TUdevPortList(const TUdevPortList&) = delete;
    TUdevPortList& operator=(const TUdevPortList&) = delete;

    std::vector<TSerialPortInfo> Ports() override {
        std::vector<TSerialPortInfo> ports;
        if (FUdev == nullptr)
            return ports;
        udev_enumerate* enumerate = udev_enumerate_new(FUdev);
        udev_enumerate_add_match_subsystem(enumerate, "tty");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            // The list holds sysfs paths, not devices. One unplugged since the scan can no longer
            // be opened and is skipped.
            udev_device* device =
                udev_device_new_from_syspath(FUdev, udev_list_entry_get_name(entry));
            if (device == nullptr)
                continue;
            // The node's text belongs to device, so the port is described before the device is
            // released.
            const char* node = udev_device_get_devnode(device);
            if (node != nullptr && IsRealPort(device))
                ports.push_back(Describe(device, node));
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
        SortPorts(ports);
        return ports;
    }

    int ChangeFd() const override {
        return FMonitor != nullptr ? udev_monitor_get_fd(FMonitor) : -1;
    }

    bool TakeChanges() override {
        bool changed = false;
        if (FMonitor == nullptr)
            return false;
        // The monitor's descriptor is non-blocking: this ends when no notice is left.
        while (udev_device* device = udev_monitor_receive_device(FMonitor)) {
            // The action is copied into a string because the device that owns the text is released
            // two lines on.
            const std::string action = Text(udev_device_get_action(device));
            // Other actions, such as "change", are taken off the queue but do not count. The loop
            // goes on after the first hit, so one call empties the queue and the descriptor stops
            // being readable.
            changed = changed || action == "add" || action == "remove";
            udev_device_unref(device);
        }
        return changed;
    }

private:
    static TSerialPortInfo Describe(udev_device* device, const char* node) {
        TSerialPortInfo info;
        info.Device = node;
        info.Path = StableName(node, LinksOf(device, node));
        // Null for a port that is not on USB. The device is borrowed from its child and must not
        // be released here.
        udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        info.Vendor = Fact(device, "ID_VENDOR", usb, "manufacturer");
        info.Product = Fact(device, "ID_MODEL", usb, "product");
        info.Serial = Fact(device, "ID_SERIAL_SHORT", usb, "serial");
        info.Driver = DriverOf(device);
        // Kept in udev's own spelling, underscores included, because MakeUdevRule puts it into a
        // rule that has to match ID_SERIAL exactly.
        info.SerialId = Text(udev_device_get_property_value(device, "ID_SERIAL"));
        info.Interface = Text(udev_device_get_property_value(device, "ID_USB_INTERFACE_NUM"));
        info.ModemManagerIgnores =
            Text(udev_device_get_property_value(device, "ID_MM_DEVICE_IGNORE")) == "1";
        if (usb != nullptr) {
            info.VendorId = Text(udev_device_get_sysattr_value(usb, "idVendor"));
            info.ProductId = Text(udev_device_get_sysattr_value(usb, "idProduct"));
        }
        return info;
    }

    udev* FUdev = nullptr;
    udev_monitor* FMonitor = nullptr;
};

} // namespace

std::unique_ptr<TSerialPortList> MakeSystemPortList() {
    return std::make_unique<TUdevPortList>();
}

} // namespace line
