// A serial device's identity as udev knows it, for the line to take back only the adapter it
// lost (line/DeviceIdentity.h).
#pragma once

#include "line/DeviceIdentity.h"

namespace line {

// The serial number of the adapter behind the character device node (udev's ID_SERIAL;
// without a udev daemon, the USB device's ids and serial from sysfs) and its by-id name.
TDeviceIdentity UdevDeviceIdentity(dev_t node);

} // namespace line
