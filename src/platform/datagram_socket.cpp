/*
 * Splits an address into host and port and joins them again, taking the brackets of an IPv6 host
 * off and putting them back.
 */
#include "platform/datagram_socket.hpp"

namespace quorvel::platform {

Result<HostAndPort> splitAddress(const std::string& address) {
    // The last colon, because an IPv6 host has colons of its own.
    auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        return fail("dial udp " + address + ": missing port in address");
    HostAndPort out{address.substr(0, colon), address.substr(colon + 1)};
    if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']')
        out.host = out.host.substr(1, out.host.size() - 2);
    return out;
}

std::string joinAddress(const std::string& host, const std::string& port) {
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
    return host + ":" + port;
}

}  // namespace quorvel::platform
