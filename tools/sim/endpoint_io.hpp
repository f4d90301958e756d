#pragma once
// What the simulator needs of the operating system: bound UDP sockets, serial lines, and one
// wait for any of them to have input (or to take output again), for a deadline, or for the
// request to stop. One file per system: endpoint_io_posix.cpp (epoll, signalfd, pseudo-
// terminals) and endpoint_io_win.cpp (Winsock events, overlapped COM waits, the console's
// Ctrl+C). The server above it holds the controllers, the faults and the timer queue.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bytex/bytex.hpp"

namespace quorvel::sim {

// An IPv4 address and port, both in host byte order.
struct Address {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
};

// "a.b.c.d:port".
inline std::string show(Address a) {
    return std::to_string(a.ip >> 24) + "." + std::to_string((a.ip >> 16) & 0xFF) + "." +
           std::to_string((a.ip >> 8) & 0xFF) + "." + std::to_string(a.ip & 0xFF) + ":" +
           std::to_string(a.port);
}

class EndpointIo {
  public:
    using Id = std::size_t;
    struct Ready {
        Id id = 0;
        bool input = false;   // bytes or datagrams to read (or a line that has hung up)
        bool output = false;  // a serial line that takes bytes again
    };
    struct Wake {
        bool stop = false;  // SIGINT or SIGTERM; Ctrl+C or the console closing on Windows
        std::vector<Ready> ready;
    };
    struct Datagram {
        std::size_t size = 0;
        Address from;
    };

    // Takes the stop request over: from here on it ends wait() instead of the process.
    static Result<std::unique_ptr<EndpointIo>> open();
    virtual ~EndpointIo() = default;

    // A number of this process, so that simulators started together can pick apart.
    virtual unsigned processNumber() const = 0;
    // The IPv4 address of a host name or dotted quad.
    virtual Result<std::uint32_t> resolve(const std::string& host) = 0;
    // A bound UDP socket; the error is the system's reason alone.
    virtual Result<Id> bindUdp(Address address) = 0;
    virtual Address boundAddress(Id id) const = 0;
    // A pseudo-terminal in raw mode; `path` gets the name of the side a client opens. Its other
    // side stays open here, so the line never hangs up between clients. Linux only.
    virtual Result<Id> openPseudoTerminal(std::string& path) = 0;
    // A real serial line by name ("/dev/ttyUSB0", "COM3"), 9600 8N1 as the client opens it.
    virtual Result<Id> openSerial(const std::string& name) = 0;
    virtual void release(Id id) = 0;

    // Waits up to `timeoutMs` (-1: as long as it takes) for endpoints to be ready.
    virtual Result<Wake> wait(int timeoutMs) = 0;
    // Whether wait() reports `id` when its serial line takes output again.
    virtual void watchOutput(Id id, bool on) = 0;

    // One datagram, or nothing when none is queued.
    virtual Result<std::optional<Datagram>> receiveFrom(Id id, std::span<std::uint8_t> buffer) = 0;
    virtual Status sendTo(Id id, bytex::ByteView bytes, Address to) = 0;
    // What a serial line has received; 0 when nothing is there.
    virtual Result<std::size_t> readSerial(Id id, std::span<std::uint8_t> buffer) = 0;
    // Writes what the line takes now: 0 when it takes nothing (then watch it for output).
    virtual Result<std::size_t> writeSerial(Id id, bytex::ByteView bytes) = 0;
};

}  // namespace quorvel::sim
