// What a serial device is, beyond the name that reached it: its node, and for an adapter the
// serial number udev knows and the /dev/serial/by-id name that names it. After a loss the
// line takes back only the device it lost (or, behind a link the user named, what the link
// leads to now), never whatever got the same node or name meanwhile.
#pragma once

#include <functional>
#include <string>

#include <sys/types.h>

namespace line {

struct TDeviceIdentity {
    dev_t Node = 0;     // the character device's number
    std::string Serial; // udev's ID_SERIAL ("FTDI_FT232R_USB_UART_A10K3X"), empty when none
    std::string ById;   // the /dev/serial/by-id link that leads to the node, empty when none
};

// What is known of the device with this node (Node set by the caller). The line's default
// looks for the by-id name only; the program hands it udev's view (line/ports).
using TIdentityLookup = std::function<TDeviceIdentity(dev_t node)>;

// The /dev/serial/by-id link (in byIdDir) that leads to node, empty when none does.
std::string ByIdName(dev_t node, const std::string& byIdDir = "/dev/serial/by-id");
// The default lookup: the by-id name alone.
TDeviceIdentity ByIdIdentity(dev_t node);

// Whether found, behind the name that reached lost, is the device that was lost: an adapter
// by its serial, else by its by-id name; else a link the user named leads wherever it leads
// now (followLink), and a plain device name must reach the same node.
bool SameDevice(const TDeviceIdentity& lost, const TDeviceIdentity& found, bool followLink);

} // namespace line
