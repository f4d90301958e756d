// Browser mode under slow clients: 400 connections that each send one header line a second and
// never finish their request (one closed by the server is opened again at once), while a page
// makes calls with the token, each on a new connection. Prints the calls' latencies without
// and with that load (target: the 99th percentile with it under 100 ms).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bridge/http_server.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSlow = 400;
constexpr int kCalls = 200;

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        auto n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// One call with the token on a new connection, to its whole answer; milliseconds, or -1.
double call(int port, const std::string& token) {
    const std::string body = R"({"name":"main.App.Version","args":[]})";
    const std::string request =
        "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nAuthorization: Bearer " + token +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
        body;
    auto start = Clock::now();
    int fd = connectTo(port);
    if (fd < 0 || !sendAll(fd, request)) return -1;
    std::string in;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30'000) != 1) break;
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        if (in.find(R"({"result":0})") != std::string::npos) break;
    }
    ::close(fd);
    if (!in.starts_with("HTTP/1.1 200")) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double p50, p99, max;
    int failed;
};

Figures measure(int port, const std::string& token) {
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < kCalls; ++i) {
        double t = call(port, token);
        if (t < 0)
            ++failed;
        else
            ms.push_back(t);
        std::this_thread::sleep_for(20ms);
    }
    if (ms.empty()) return {-1, -1, -1, failed};
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), failed};
}

}  // namespace

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    spdlog::set_level(spdlog::level::off);
    quorvel::bridge::MethodTable table;
    table.add("main.App.Version", [](const json&) -> quorvel::Result<json> { return json(0); });
    const std::string token = "bench-token";
    quorvel::bridge::HttpServer server(table, {}, token);
    auto port = server.bind({"127.0.0.1", 0});
    if (!port) return 1;
    std::thread serving([&] { server.run(); });

    Figures quiet = measure(*port, token);

    // The slow clients: a header line a second each, reopened when the server ends them.
    std::atomic<bool> loading{true};
    std::atomic<long> reopened{0};
    std::thread slow([&] {
        const std::string start =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*port) + "\r\n";
        std::vector<int> fds(kSlow, -1);
        for (int line = 0; loading; ++line) {
            auto tick = Clock::now();
            for (auto& fd : fds) {
                if (fd >= 0) {
                    pollfd p{fd, POLLIN, 0};
                    bool ended = ::poll(&p, 1, 0) == 1;  // answered (dropped, timed out) or closed
                    if (ended || !sendAll(fd, "X-Slow-" + std::to_string(line) + ": x\r\n")) {
                        ::close(fd);
                        fd = -1;
                        ++reopened;
                    }
                }
                if (fd < 0) {
                    fd = connectTo(*port);
                    if (fd >= 0 && !sendAll(fd, start)) {
                        ::close(fd);
                        fd = -1;
                    }
                }
            }
            std::this_thread::sleep_until(tick + 1s);
        }
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    });
    std::this_thread::sleep_for(3s);  // every slow connection open and trickling
    Figures loaded = measure(*port, token);
    loading = false;
    slow.join();

    server.stop();
    serving.join();
    std::printf("call with the token, quiet server: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                quiet.p50, quiet.p99, quiet.max);
    std::printf(
        "beside %d connections sending a header line a second: p50 %.2f ms, p99 %.2f ms, max "
        "%.2f ms, %d of %d calls failed (target: p99 under 100 ms); slow connections ended by "
        "the server and opened again: %ld\n",
        kSlow, loaded.p50, loaded.p99, loaded.max, loaded.failed, kCalls, reopened.load());
    return loaded.failed == 0 && loaded.p99 >= 0 && loaded.p99 < 100 ? 0 : 1;
}
