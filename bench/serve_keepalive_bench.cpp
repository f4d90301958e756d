// Browser mode: one call on a kept-alive connection against one call on a new connection, as a
// browser makes them (the request in one write, the answer read whole), measured in one run:
// prints both medians and their ratio (target: at most 1.5). For comparison the same with the
// HTTP library's own connection handling, whose answers go out in two writes without
// TCP_NODELAY, so that a kept-alive call waits out the peer's delayed acknowledgement.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bridge/http_server.hpp"
#include "bridge/method_table.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

double medianMicros(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// Sends the request and reads until the answer's body (ending in `last`) is in.
void exchange(int fd, const std::string& request, const std::string& last) {
    if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
        std::exit(1);
    std::string in;
    char buf[4096];
    while (!in.ends_with(last)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            std::fprintf(stderr, "connection ended early\n");
            std::exit(1);
        }
        in.append(buf, static_cast<std::size_t>(n));
    }
}

struct Figures {
    double keptAlive;
    double fresh;
};

// `perConnection`: calls a connection is kept for, below the server's own limit.
Figures measure(int port, int calls, int perConnection) {
    const std::string body = R"({"name":"main.App.Version","args":[]})";
    auto request = [&](bool close) {
        return "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nAuthorization: Bearer t\r\nContent-Type: application/json\r\n" +
               (close ? "Connection: close\r\n" : "") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string keep = request(false);
    const std::string once = request(true);
    const std::string last = R"({"result":0})";

    std::vector<double> kept;
    int fd = connectTo(port);
    exchange(fd, keep, last);  // the connection's first call is not a kept-alive one
    for (int i = 0; i < calls; ++i) {
        if (i % perConnection == perConnection - 1) {
            ::close(fd);
            fd = connectTo(port);
            exchange(fd, keep, last);
        }
        auto t = Clock::now();
        exchange(fd, keep, last);
        kept.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    ::close(fd);

    std::vector<double> fresh;
    for (int i = 0; i < calls; ++i) {
        auto t = Clock::now();
        int c = connectTo(port);
        exchange(c, once, last);
        fresh.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        ::close(c);
    }
    return {medianMicros(kept), medianMicros(fresh)};
}

}  // namespace

int main() {
    constexpr int kCalls = 200;
    quorvel::bridge::MethodTable table;
    table.add("main.App.Version", [](const json&) -> quorvel::Result<json> { return json(0); });

    quorvel::bridge::HttpServer ours(table, {}, "t");
    auto port = ours.bind({"127.0.0.1", 0});
    if (!port) return 1;
    std::thread serving([&] { ours.run(); });
    Figures f = measure(*port, kCalls, 90);
    ours.stop();
    serving.join();

    // The library as it comes, with the same answer.
    httplib::Server plain;
    plain.Post("/api/call", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"result":0})", "application/json");
    });
    int plainPort = plain.bind_to_any_port("127.0.0.1");
    std::thread plainServing([&] { plain.listen_after_bind(); });
    // It closes a connection after five calls; a kept-alive call costs it tens of milliseconds.
    Figures p = measure(plainPort, 20, 3);
    plain.stop();
    plainServing.join();

    std::printf(
        "browser mode: kept-alive call %.1f us, call on a new connection %.1f us, ratio %.2f\n",
        f.keptAlive, f.fresh, f.keptAlive / f.fresh);
    std::printf(
        "library defaults: kept-alive call %.1f us, call on a new connection %.1f us, ratio %.2f\n",
        p.keptAlive, p.fresh, p.keptAlive / p.fresh);
    return f.keptAlive / f.fresh <= 1.5 ? 0 : 1;
}
