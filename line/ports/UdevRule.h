// The udev rule that hands one adapter to qevw: udev tags it for systemd, which starts the
// service for it when it is plugged in; ModemManager leaves it alone; an FTDI chip's
// latency timer goes to 1 ms. The rule names the adapter by its serial number, so it
// takes no other adapter of the same make.
#pragma once

#include "line/ports/SerialPortList.h"

#include <string>
#include <vector>

namespace line {

// The unit the rule starts: the system template's instance for the device, or the user unit.
enum class ERuleUnit { System, User };

struct TUdevRule {
    std::string Text;  // the rule with a comment line above it, newline-terminated
    std::string Error; // why there is none (Text empty then)
};

// The rule for the port among ports that device names (its by-id name or its node).
TUdevRule MakeUdevRule(const std::string& device, const std::vector<TSerialPortInfo>& ports,
                       ERuleUnit unit);

// The port among ports that device names: by its by-id name, its node, or the node a link
// leads to; null when none.
const TSerialPortInfo* FindPort(const std::string& device,
                                const std::vector<TSerialPortInfo>& ports);

// A path as systemd escapes it into a unit name (systemd-escape --path): "/dev/ttyUSB0"
// gives "dev-ttyUSB0".
std::string SystemdEscapePath(const std::string& path);

// The instance of qevw@.service for a device under /dev: the escaped path without "dev-",
// so that the unit's dev-%i.device is the device and /dev/%I its path.
std::string ServiceInstance(const std::string& devicePath);

} // namespace line
