// Which device a port number names.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace line {

// COM n's device path, from the settings when they name one.
using TDevicePathMap = std::function<std::optional<std::string>(int port)>;

// The path without a mapping: the first of <dir>/ttyUSB<n-1>, <dir>/ttyACM<n-1> that
// exists, else <dir>/ttyS<n-1>. Port 0 (or below) has no device.
std::optional<std::string> DefaultDevicePath(int port, const std::string& dir = "/dev");
// The mapping's answer when it gives one, else the default. Port 0 has no device either way.
std::optional<std::string> DevicePathFor(int port, const TDevicePathMap& map);

} // namespace line
