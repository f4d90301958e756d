// Calls of a healthy controller while a hundred controllers never answer, through the method
// table as the pages reach it: each dead controller (a bound UDP socket that reads nothing) is
// kept at ten polls in flight, and the healthy one (quorvel-sim) is asked one poll after the
// other. Prints the healthy controller's latencies alone and beside the dead ones (target: the
// 99th percentile beside them under 100 ms), and how long a manual command takes to reach a
// dead controller that has one read running and fourteen waiting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/app.hpp"
#include "bridge/app_methods.hpp"
#include "bridge/method_table.hpp"
#include "operation/operation.hpp"
#include "signal/2017/framex/frame.hpp"
#include "signal/2017/framex/stuffing.hpp"
#include "sim_process.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDead = 100;
constexpr int kInFlight = 10;
constexpr int kHealthyCalls = 300;

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    double p50, p99, max;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back()};
}

// A UDP socket on loopback that nobody answers from; its port.
int deadSocket(int& port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

json addController(quorvel::bridge::MethodTable& table, const std::string& name, int port) {
    json info{{"name", name}, {"model", 3}, {"ip", "127.0.0.1"}, {"port", port}, {"status", 0}};
    return table.call("operation.Operation.Add", json::array({info})).value["id"];
}

// One call through the table, waited for; its latency.
double timedCall(const quorvel::bridge::MethodTable& table, const std::string& name,
                 const json& args) {
    auto outcome = std::make_shared<std::promise<void>>();
    auto done = outcome->get_future();
    auto start = Clock::now();
    table.callAsync(name, args, [outcome](quorvel::bridge::CallResult) { outcome->set_value(); });
    done.wait();
    return millis(Clock::now() - start);
}

std::vector<double> healthyLatencies(const quorvel::bridge::MethodTable& table, const json& id) {
    std::vector<double> ms;
    for (int i = 0; i < kHealthyCalls; ++i)
        ms.push_back(timedCall(table, "operation.Operation.RunModel_4590", json::array({id})));
    return ms;
}

// Seconds until a set frame (a command) arrives on `fd`, at most `limit`.
double untilCommandArrives(int fd, Clock::time_point since, Clock::duration limit) {
    auto until = since + limit;
    std::uint8_t buf[2048];
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) continue;
        if (n > 12 && buf[12] == 0x70) continue;  // a heartbeat, which is no encoded frame
        auto frame = quorvel::framex::escape(
            quorvel::bytex::ByteView(buf, static_cast<std::size_t>(n)), false);
        auto request = quorvel::framex::Frames2Struct(frame);
        if (request && request->FrameType == quorvel::framex::kSet)
            return millis(Clock::now() - since) / 1000.0;
    }
    return -1;
}

}  // namespace

int main() {
    spdlog::set_level(spdlog::level::off);  // a thousand failed exchanges a second
    ::signal(SIGPIPE, SIG_IGN);
    auto dir = std::filesystem::temp_directory_path() /
               ("quorvel-dead-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string simAddress;
    pid_t sim = quorvel::bench::startSim(simAddress);

    double commandSeconds = -1;
    Figures alone{}, beside{};
    {
        // Before the table: the polls' answers reach these until the table has ended.
        std::vector<std::atomic<int>> inFlight(kDead);
        quorvel::operation::Operation op(dir / "history.yaml");
        quorvel::bridge::App app(quorvel::bridge::publishTo(op));
        quorvel::bridge::MethodTable table;
        quorvel::bridge::registerMethods(table, op, app);

        json healthy = addController(table, "healthy",
                                     std::stoi(simAddress.substr(simAddress.rfind(':') + 1)));
        std::this_thread::sleep_for(500ms);  // its start-up read and first beat
        alone = figures(healthyLatencies(table, healthy));

        std::vector<int> sockets;
        std::vector<json> dead;
        for (int i = 0; i < kDead; ++i) {
            int port = 0;
            sockets.push_back(deadSocket(port));
            dead.push_back(addController(table, "dead " + std::to_string(i), port));
        }
        // Ten polls of each in flight: one asked again as soon as one is answered (within the
        // top-up period).
        std::atomic<bool> loading{true};
        std::thread driver([&] {
            while (loading) {
                // A poll failed on the spot is asked again in the next period, not at once.
                for (int i = 0; i < kDead; ++i)
                    for (int n = inFlight[i]; n < kInFlight; ++n) {
                        ++inFlight[i];
                        table.callAsync("operation.Operation.RunModel_4590", json::array({dead[i]}),
                                        [&, i](quorvel::bridge::CallResult) { --inFlight[i]; });
                    }
                std::this_thread::sleep_for(100ms);
            }
        });
        // The heartbeats find them offline, their first reads time out.
        std::this_thread::sleep_for(5s);
        beside = figures(healthyLatencies(table, healthy));
        loading = false;
        driver.join();

        // One more dead controller, found offline, with one read running and fourteen waiting:
        // then the operator gives control back.
        int port = 0;
        int lastFd = deadSocket(port);
        json last = addController(table, "dead, commanded", port);
        std::this_thread::sleep_for(4500ms);  // its start-up read has timed out, the beat failed
        for (int i = 0; i < 15; ++i)
            table.callAsync("operation.Operation.RunModel_4590", json::array({last}),
                            [](quorvel::bridge::CallResult) {});
        auto asked = Clock::now();
        table.callAsync("operation.Operation.QuitAppoint", json::array({last}),
                        [](quorvel::bridge::CallResult) {});
        commandSeconds = untilCommandArrives(lastFd, asked, 60s);

        for (const auto& id : dead) table.call("operation.Operation.Delete", json::array({id}));
        table.call("operation.Operation.Delete", json::array({last}));
        table.call("operation.Operation.Delete", json::array({healthy}));
        for (int fd : sockets) ::close(fd);
        ::close(lastFd);
    }
    ::kill(sim, SIGTERM);
    ::waitpid(sim, nullptr, 0);
    std::filesystem::remove_all(dir);

    std::printf("healthy controller alone: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", alone.p50,
                alone.p99, alone.max);
    std::printf(
        "beside %d dead controllers with %d polls each in flight: p50 %.2f ms, p99 %.2f ms, "
        "max %.2f ms (target: p99 under 100 ms)\n",
        kDead, kInFlight, beside.p50, beside.p99, beside.max);
    std::printf(
        "a manual command to a dead controller with 1 read running and 14 waiting reached it "
        "after %.2f s (one read's 3 s deadline at most)\n",
        commandSeconds);
    return beside.p99 < 100 ? 0 : 1;
}
