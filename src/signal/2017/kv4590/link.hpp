#pragma once
// The few verbs the exchange needs from a transport. The exchange logic (waits, preamble,
// stuffing, logging) lives in UdpClient and knows nothing of serial lines or sockets; the two
// backends below are thin.
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bytex/bytex.hpp"

namespace quorvel::kv4590 {

class Link {
public:
    virtual ~Link() = default;
    virtual Status send(bytex::ByteView bytes) = 0;
    // Serial: the bytes already buffered, or, when none are, what arrives within `wait`
    // (possibly nothing). UDP: one datagram, or an error when none arrives within `wait`.
    virtual Result<std::size_t> receive(std::span<std::uint8_t> buffer,
                                        std::chrono::milliseconds wait) = 0;
    // Throws away whatever is already queued; returns each discarded chunk.
    virtual std::vector<bytex::Bytes> drain() = 0;
    // Releases the port or socket; a receive in progress returns an error.
    virtual void close() = 0;
    // The numeric "ip:port" of each end of a UDP link (for the protocol trace); empty otherwise.
    virtual std::string localAddress() const { return {}; }
    virtual std::string peerAddress() const { return {}; }
};

// 9600 baud, 8N1, no flow control, DTR on.
Result<std::unique_ptr<Link>> openSerial(const std::string& name);
// A connected datagram socket to "ip:port"; opening it sends nothing.
Result<std::unique_ptr<Link>> openUdp(const std::string& address);
// Serial port names as the system gives them, COM2 before COM10.
std::vector<std::string> listSerialPorts();

}  // namespace quorvel::kv4590
