#pragma once
// The simulator's endpoints: UDP sockets, a pseudo-terminal and real serial lines, all served by
// one thread that waits on them through EndpointIo. Delayed and paced replies wait in a timer
// queue, so one slow reply holds up no other controller. Each endpoint is one controller, made
// on its first request.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "bytex/result.hpp"
#include "controller.hpp"
#include "endpoint_io.hpp"
#include "faults.hpp"

namespace quorvel::sim {

struct Options {
    std::vector<std::string> udp;  // HOST:PORT, the first one repeated --count times
    int count = 1;
    bool pty = false;
    std::vector<std::string> serial;  // serial lines by name, one controller each
    bool verbose = false;
    std::chrono::seconds clockOffset{0};  // controller clocks against the computer's local time
    Faults faults;
};

class Server {
  public:
    using Clock = std::chrono::steady_clock;

    static Result<std::unique_ptr<Server>> open(const Options& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // "udp HOST:PORT" / "serial /dev/pts/N" / "serial COM3", one per endpoint.
    std::vector<std::string> endpointLines() const;
    // Serves until the stop request (SIGINT or SIGTERM; Ctrl+C on Windows).
    Status run();

  private:
    struct Endpoint {
        bool serial = false;
        EndpointIo::Id io = 0;
        std::string name;  // bound address, pseudo-terminal path or serial port name
        int index = 0;     // controller position, for the seeders
        std::unique_ptr<Controller> controller;
        std::uint64_t replies = 0;
        bytex::Bytes input;               // serial: bytes of a frame still arriving
        std::deque<std::uint8_t> output;  // serial: reply bytes not written yet
        Clock::time_point paceStart{};
        std::uint64_t paceSent = 0;
        bool wantWrite = false;
    };
    struct Pending {
        Clock::time_point due;
        std::uint64_t seq = 0;
        std::size_t endpoint = 0;
        Address peer;
        bytex::Bytes wire;
        bool operator>(const Pending& o) const { return due != o.due ? due > o.due : seq > o.seq; }
    };

    Server(const Options& options, std::unique_ptr<EndpointIo> io)
        : options_(options), io_(std::move(io)) {}
    Status openUdp(const std::string& hostPort, int count);
    Status openPty();
    Status openSerial(const std::string& name);
    void addEndpoint(bool serial, EndpointIo::Id io, std::string name);
    void readUdp(std::size_t e);
    void readSerial(std::size_t e);
    void handle(std::size_t e, bytex::ByteView wire, const Address* peer);
    void deliver(Pending p);
    void flushSerial(std::size_t e, Clock::time_point now);
    void watch(std::size_t e, bool write);
    int timeoutMs(Clock::time_point now) const;

    Options options_;
    std::unique_ptr<EndpointIo> io_;
    std::vector<Endpoint> endpoints_;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> timers_;
    std::uint64_t seq_ = 0;
};

}  // namespace quorvel::sim
