// The cost of one UDP Request against quorvel-sim on loopback, with the program log writing to
// its file as in production, against the round trip of a bare UDP echo measured in the same run:
// prints both medians and their ratio (target: at most 1.3).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "signal/2017/kv4590/request.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "sim_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double medianMicros(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A bare echo in a process of its own, as the simulator is.
pid_t startEcho(int& port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    pid_t pid = ::fork();
    if (pid == 0) {
        std::uint8_t buf[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            auto n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n > 0) ::sendto(fd, buf, n, 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
    }
    ::close(fd);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    auto logDir = std::filesystem::temp_directory_path() / "quorvel-bench-log";
    spdlog::set_default_logger(logging::makeProgramLogger(logDir / "quorvel.log", {}, false));
    // QUORVEL_BENCH_NOLOG=1 shows what the log itself costs.
    if (std::getenv("QUORVEL_BENCH_NOLOG")) spdlog::set_level(spdlog::level::off);

    int echoPort = 0;
    pid_t echo = startEcho(echoPort);
    std::string simAddress;
    pid_t sim = quorvel::bench::startSim(simAddress);

    auto frame =
        kv4590::buildRequest({0, 0, 0, 2}, framex::kQuery, {kv4590::queryItem({1, 2, 0, 0})})
            .ToByte();
    auto client = kv4590::NewUdpClientTyped(2, simAddress, 2).value();

    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(echoPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The echo carries a datagram the size of the simulator's reply.
    auto sample = client->Request(frame);
    std::vector<std::uint8_t> payload(sample && !sample->empty() ? sample->size() : 27, 0x11);

    // The same request frame over a plain blocking socket: what the simulator alone costs.
    int simFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        auto colon = simAddress.rfind(':');
        s.sin_port = htons(static_cast<std::uint16_t>(std::atoi(simAddress.c_str() + colon + 1)));
        ::inet_pton(AF_INET, simAddress.substr(0, colon).c_str(), &s.sin_addr);
        ::connect(simFd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    }
    const auto stuffed = kv4590::escape(frame, true);

    std::vector<double> request, bare, raw;
    for (int i = 0; i < rounds; ++i) {
        // Interleaved so that both see the same machine state.
        auto t0 = Clock::now();
        auto r = client->Request(frame);
        auto t1 = Clock::now();
        if (!r || r->empty()) {
            std::fprintf(stderr, "request failed\n");
            break;
        }
        std::uint8_t buf[2048];
        auto t2 = Clock::now();
        ::send(fd, payload.data(), payload.size(), 0);
        ::recv(fd, buf, sizeof buf, 0);
        auto t3 = Clock::now();
        auto t4 = Clock::now();
        ::send(simFd, stuffed.data(), stuffed.size(), 0);
        ::recv(simFd, buf, sizeof buf, 0);
        auto t5 = Clock::now();
        raw.push_back(std::chrono::duration<double, std::micro>(t5 - t4).count());
        request.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        bare.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
    }
    ::kill(echo, SIGKILL);
    ::kill(sim, SIGTERM);
    ::waitpid(echo, nullptr, 0);
    ::waitpid(sim, nullptr, 0);
    if (request.empty()) return 1;
    double mr = medianMicros(request), mb = medianMicros(bare);
    std::printf(
        "rounds %zu\nmedian Request vs quorvel-sim: %.1f us\nmedian bare UDP echo: %.1f us\n"
        "median plain socket vs quorvel-sim: %.1f us\nratio: %.2f (target <= 1.3)\n",
        request.size(), mr, mb, medianMicros(raw), mr / mb);
    return 0;
}
