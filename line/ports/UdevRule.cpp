/*
 * Turns a port from the list into one line of udev rule text, or into a message saying why that is
 * not possible. MakeUdevRule finds the port with FindPort, refuses it if its serial is missing or
 * cannot stand in a rule, and then builds the line from match keys followed by assignments. For
 * the system unit the instance name comes from ServiceInstance, which relies on SystemdEscapePath.
 * Nothing is written to disk here; the caller gets the text.
 */
#include "line/ports/UdevRule.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace line {

namespace {

bool Plain(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// What udev's own properties hold (it encodes the rest), so a value can go between quotes
// in a rule as it is.
bool RuleSafe(const std::string& value) {
    for (char c : value)
        if (!Plain(c) && std::string("#+-.:=@_/").find(c) == std::string::npos)
            return false;
    // An empty value is refused too.
    return !value.empty();
}

} // namespace

std::string SystemdEscapePath(const std::string& path) {
    std::string trimmed;
    // Runs of '/' count as one; leading and trailing ones go.
    for (char c : path)
        if (c != '/' || (!trimmed.empty() && trimmed.back() != '/'))
            trimmed += c;
    // Runs are already reduced to one, so at most one trailing '/' is left to remove.
    if (!trimmed.empty() && trimmed.back() == '/')
        trimmed.pop_back();
    // The root directory has nothing left after trimming, and systemd writes it as "-".
    if (trimmed.empty())
        return "-";
    std::string escaped;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        if (c == '/') {
            // Since '-' stands for '/', a '-' in the path itself must be escaped:
            // "/dev/serial/by-id" gives "dev-serial-by\x2did". A '.' is escaped only as the very
            // first character.
            escaped += '-';
        } else if (Plain(c) || c == ':' || c == '_' || (c == '.' && i > 0)) {
            escaped += c;
        } else {
            char hex[5];
            // The cast keeps a byte of 0x80 or above from being sign-extended, which would print
            // eight digits and overrun the four characters the buffer has room for.
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            escaped += hex;
        }
    }
    return escaped;
}

std::string ServiceInstance(const std::string& devicePath) {
    const std::string escaped = SystemdEscapePath(devicePath);
    return escaped.rfind("dev-", 0) == 0 ? escaped.substr(4) : escaped;
}

const TSerialPortInfo* FindPort(const std::string& device,
                                const std::vector<TSerialPortInfo>& ports) {
    std::error_code error;
    // If the name cannot be resolved, error is set and only the literal comparisons with Path and
    // Device count.
    const auto real = std::filesystem::canonical(device, error);
    for (const TSerialPortInfo& port : ports)
        if (port.Path == device || port.Device == device || (!error && port.Device == real))
            return &port;
    return nullptr;
}

TUdevRule MakeUdevRule(const std::string& device, const std::vector<TSerialPortInfo>& ports,
                       ERuleUnit unit) {
    const TSerialPortInfo* port = FindPort(device, ports);
    if (port == nullptr)
        return {{}, device + ": udev does not know this device (is the adapter plugged in?)"};
    // Without its own serial number udev's ID_SERIAL is only the make and model: a rule on
    // it would take every adapter of that kind.
    if (port->Serial.empty() || port->SerialId.empty())
        return {{},
                device + ": the adapter has no serial number of its own (" + port->Description() +
                    "), so no rule can name it alone; name its port by path instead "
                    "(/dev/serial/by-path/...) in a rule of your own"};
    if (!RuleSafe(port->SerialId) || (!port->Interface.empty() && !RuleSafe(port->Interface)))
        return {{},
                device + ": the adapter's serial (" + port->SerialId +
                    ") holds characters a rule cannot match"};
    const bool byId = port->Path.rfind("/dev/serial/by-id/", 0) == 0;
    const std::string wants = unit == ERuleUnit::User
                                  ? "ENV{SYSTEMD_USER_WANTS}+=\"qevw.service\""
                                  : "ENV{SYSTEMD_WANTS}+=\"qevw@" +
                                        ServiceInstance(byId ? port->Path : port->Device) +
                                        ".service\"";
    std::string rule = "# qevw: " + port->Description() + "\n";
    rule += "SUBSYSTEM==\"tty\", ACTION!=\"remove\", ENV{ID_SERIAL}==\"" + port->SerialId + "\"";
    // The interfaces of a multi-port adapter share one serial; the interface number narrows the
    // rule to the one port.
    if (!port->Interface.empty())
        rule += ", ENV{ID_USB_INTERFACE_NUM}==\"" + port->Interface + "\"";
    rule += ", TAG+=\"systemd\", " + wants + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
    if (port->Driver == "ftdi_sio")
        rule += ", ATTR{device/latency_timer}=\"1\"";
    rule += "\n";
    return {rule, {}};
}

} // namespace line
