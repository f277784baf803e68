// The names of network serial lines, given where a device path would be:
//   rfc2217://HOST:PORT  a telnet COM-PORT-OPTION server (ser2net): settings go to the far port
//   socket://HOST:PORT   a raw TCP byte stream (an emulator, a WiFi module): settings stay here
// HOST may be a bracketed IPv6 address ([::1]:PORT).
#pragma once

#include <optional>
#include <string>

namespace line {

enum class TNetKind { Rfc2217, Socket };

struct TNetAddress {
    TNetKind Kind = TNetKind::Socket;
    std::string Host;
    std::string Port;
    bool Ipv6 = false; // the host was bracketed

    bool operator==(const TNetAddress&) const = default;
};

// True when the name has one of the network forms' prefixes, well formed or not: such a
// name never falls back to being a device path.
bool IsNetworkLineName(const std::string& name);

// The address a well-formed network name gives; nothing for a device path or a malformed
// name (error then says why, when given).
std::optional<TNetAddress> ParseNetAddress(const std::string& name, std::string* error = nullptr);

// The gensio string for the address: "telnet(rfc2217),tcp,HOST,PORT" or "tcp,HOST,PORT".
std::string GensioString(const TNetAddress& address);

} // namespace line
