/*
 * Splits a network line's name into kind, host and port, and builds from them the string that
 * gensio opens. ParseNetAddress takes off the prefix, finds the colon before the port and has
 * ValidHost and ValidPort judge both halves before it returns an address. GensioString checks
 * nothing itself and relies on that, since commas separate the fields of its result.
 */
#include "line/NetAddress.h"

#include <algorithm>

namespace line {

namespace {

constexpr std::string_view kRfc2217 = "rfc2217://";
constexpr std::string_view kSocket = "socket://";

bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr)
        *error = why;
    return false;
}

bool ValidPort(const std::string& port) {
    // At most five digits reach std::stoi, so it can neither throw nor overflow; 70000 passes here
    // and fails the range test.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int value = std::stoi(port);
    return value >= 1 && value <= 65535;
}

// Host characters that cannot end up splitting the gensio string into other fields.
bool ValidHost(const std::string& host, bool ipv6) {
    if (host.empty())
        return false;
    return std::all_of(host.begin(), host.end(), [ipv6](char c) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        return plain || (ipv6 && (c == ':' || c == '%'));
    });
}

} // namespace

bool IsNetworkLineName(const std::string& name) {
    return name.starts_with(kRfc2217) || name.starts_with(kSocket);
}

std::optional<TNetAddress> ParseNetAddress(const std::string& name, std::string* error) {
    TNetAddress address;
    std::string rest;
    if (name.starts_with(kRfc2217)) {
        address.Kind = TNetKind::Rfc2217;
        rest = name.substr(kRfc2217.size());
    } else if (name.starts_with(kSocket)) {
        address.Kind = TNetKind::Socket;
        rest = name.substr(kSocket.size());
    } else {
        Fail(error, "not a network line name");
        return std::nullopt;
    }
    std::string::size_type colon;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        // "[::1]" stops here: the bracket closes at 4 and the size is 5, so no port can follow.
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            Fail(error, "an IPv6 host is written [ADDRESS]:PORT");
            return std::nullopt;
        }
        // For "[::1]:7000" close is 4, which gives the host "::1", the colon at 5 and the port
        // from 6.
        address.Host = rest.substr(1, close - 1);
        address.Ipv6 = true;
        colon = close + 1;
    } else {
        // The last colon counts, so a bare "::1:7000" gives the host "::1", which ValidHost then
        // refuses for want of brackets.
        colon = rest.rfind(':');
        if (colon == std::string::npos) {
            Fail(error, "the name needs HOST:PORT");
            return std::nullopt;
        }
        address.Host = rest.substr(0, colon);
    }
    address.Port = rest.substr(colon + 1);
    if (!ValidHost(address.Host, address.Ipv6)) {
        Fail(error, "the host '" + address.Host + "' is not a host name or address");
        return std::nullopt;
    }
    if (!ValidPort(address.Port)) {
        Fail(error, "the port '" + address.Port + "' is not a number from 1 to 65535");
        return std::nullopt;
    }
    return address;
}

std::string GensioString(const TNetAddress& address) {
    std::string tcp =
        "tcp," + std::string(address.Ipv6 ? "ipv6," : "") + address.Host + "," + address.Port;
    return address.Kind == TNetKind::Rfc2217 ? "telnet(rfc2217)," + tcp : tcp;
}

} // namespace line
