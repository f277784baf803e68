/*
 * Names, describes and orders serial ports from data already collected; nothing here touches the
 * system.
 */
#include "line/ports/SerialPortList.h"

#include <algorithm>

namespace line {

std::string TSerialPortInfo::Description() const {
    std::string text;
    // The separator goes in only between two present parts, so missing fields leave no stray
    // blanks or commas.
    auto add = [&](const std::string& part, const char* before) {
        if (part.empty())
            return;
        if (!text.empty())
            text += before;
        text += part;
    };
    add(Vendor, " ");
    add(Product, " ");
    if (!Serial.empty())
        add("serial " + Serial, ", ");
    add(Driver, ", ");
    if (!VendorId.empty())
        add(VendorId + ":" + ProductId, ", ");
    if (Device != Path)
        add("(" + Device + ")", " ");
    return text;
}

std::string StableName(const std::string& node, const std::vector<std::string>& links) {
    // by-path is tried only when no by-id link exists.
    for (const char* prefix : {"/dev/serial/by-id/", "/dev/serial/by-path/"}) {
        std::vector<std::string> found;
        for (const std::string& link : links)
            if (link.rfind(prefix, 0) == 0)
                found.push_back(link);
        if (!found.empty())
            return *std::min_element(found.begin(), found.end());
    }
    return node;
}

void SortPorts(std::vector<TSerialPortInfo>& ports) {
    std::stable_sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) {
        const bool usbA = !a.VendorId.empty(), usbB = !b.VendorId.empty();
        if (usbA != usbB)
            return usbA;
        // Plain string order: /dev/ttyUSB10 comes before /dev/ttyUSB2.
        return a.Path < b.Path;
    });
}

} // namespace line
