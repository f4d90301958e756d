#pragma once
// A connected UDP socket to one controller, with a receive deadline. One implementation per
// operating system (datagram_socket_posix.cpp, datagram_socket_win.cpp); both give the same
// error texts, which the pages sort into causes ("i/o timeout", "connection refused" ...).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bytex/bytex.hpp"

namespace quorvel::platform {

class DatagramSocket {
  public:
    // A socket connected to "ip:port" (an IPv6 address in brackets); opening sends nothing.
    // Errors read "dial udp ADDRESS: reason".
    static Result<std::unique_ptr<DatagramSocket>> connect(const std::string& address);

    virtual ~DatagramSocket() = default;
    // Sends one datagram; errors read "write udp ADDRESS: reason".
    virtual Status send(bytex::ByteView bytes) = 0;
    // One datagram, cut to `buffer`'s size; "read udp ADDRESS: i/o timeout" when none arrives
    // within `wait`. A port-unreachable report from the peer's host is "... connection refused"
    // where the system passes it on.
    virtual Result<std::size_t> receive(std::span<std::uint8_t> buffer,
                                        std::chrono::milliseconds wait) = 0;
    // Takes the datagrams already queued without waiting and returns them.
    virtual std::vector<bytex::Bytes> drain() = 0;
    // Ends a receive in progress and every later call with "... use of closed connection"; the
    // socket itself is released with the object. Safe to call from another thread.
    virtual void shutdown() = 0;
    // The numeric "ip:port" of each end (IPv6 in brackets); empty when the system cannot say.
    virtual std::string localAddress() const = 0;
    virtual std::string peerAddress() const = 0;
};

// The two halves of "host:port" ("[::1]:4001" gives "::1" and "4001"); "dial udp ADDRESS: missing
// port in address" when there is no port.
struct HostAndPort {
    std::string host, port;
};
Result<HostAndPort> splitAddress(const std::string& address);

// "host:port" of the numeric forms the system gives, an IPv6 host in brackets.
std::string joinAddress(const std::string& host, const std::string& port);

}  // namespace quorvel::platform
