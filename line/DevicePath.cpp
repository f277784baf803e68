/*
 * Turns a port number into a device path, asking the mapping first and otherwise probing for USB
 * serial nodes.
 */
#include "line/DevicePath.h"

#include <filesystem>

namespace line {

std::optional<std::string> DefaultDevicePath(int port, const std::string& dir) {
    if (port <= 0)
        return std::nullopt;
    // Ports count from 1, nodes from 0: port 3 gives ttyUSB2.
    const std::string n = std::to_string(port - 1);
    for (const char* prefix : {"/ttyUSB", "/ttyACM"}) {
        std::string path = dir + prefix + n;
        std::error_code ec;
        if (std::filesystem::exists(path, ec))
            return path;
    }
    // Returned without a check that it exists.
    return dir + "/ttyS" + n;
}

std::optional<std::string> DevicePathFor(int port, const TDevicePathMap& map) {
    if (port <= 0)
        return std::nullopt;
    if (map) {
        if (auto path = map(port); path && !path->empty())
            return path;
    }
    return DefaultDevicePath(port);
}

} // namespace line
