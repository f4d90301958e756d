#pragma once
// The simulator's endpoints: UDP sockets and a pseudo-terminal serial line, all served by one
// thread with epoll. Delayed and paced replies wait in a timer queue, so one slow reply holds up
// no other controller. Each endpoint is one controller, made on its first request.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "bytex/result.hpp"
#include "controller.hpp"
#include "faults.hpp"

namespace quorvel::sim {

struct Options {
    std::vector<std::string> udp;  // HOST:PORT, the first one repeated --count times
    int count = 1;
    bool pty = false;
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

    // "udp HOST:PORT" / "serial /dev/pts/N", one per endpoint.
    std::vector<std::string> endpointLines() const;
    // Serves until SIGINT or SIGTERM (blocked by the caller and taken here through a signalfd).
    Status run(int signalFd);

  private:
    struct Endpoint {
        bool serial = false;
        int fd = -1;
        int slaveFd = -1;  // kept open so the master never sees a hang-up between clients
        std::string name;  // bound address or slave path
        int index = 0;     // controller position, for the seeders
        std::unique_ptr<Controller> controller;
        std::uint64_t replies = 0;
        bytex::Bytes input;               // serial: bytes of a frame still arriving
        std::deque<std::uint8_t> output;  // serial: reply bytes not written yet
        Clock::time_point paceStart{};
        std::uint64_t paceSent = 0;
        bool watched = false;
        bool wantWrite = false;
    };
    struct Pending {
        Clock::time_point due;
        std::uint64_t seq = 0;
        std::size_t endpoint = 0;
        sockaddr_in peer{};
        bytex::Bytes wire;
        bool operator>(const Pending& o) const { return due != o.due ? due > o.due : seq > o.seq; }
    };

    explicit Server(const Options& options) : options_(options) {}
    Status openUdp(const std::string& hostPort, int count);
    Status openPty();
    void readUdp(std::size_t e);
    void readSerial(std::size_t e);
    void handle(std::size_t e, bytex::ByteView wire, const sockaddr_in* peer);
    void deliver(Pending p);
    void flushSerial(std::size_t e, Clock::time_point now);
    void watch(std::size_t e, bool write);
    int timeoutMs(Clock::time_point now) const;

    Options options_;
    int epoll_ = -1;
    std::vector<Endpoint> endpoints_;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> timers_;
    std::uint64_t seq_ = 0;
};

}  // namespace quorvel::sim
