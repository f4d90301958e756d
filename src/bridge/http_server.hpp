#pragma once
// Browser mode: the embedded pages, the method table and the events over HTTP on one address.
//
//   GET  /…             the pages (index.html for the router's paths)
//   POST /api/call      {"name", "args"} with "Authorization: Bearer TOKEN"
//                       -> 200 {"result": …} | 200 {"error": "text"} | 400 {"error": "text"}
//   GET  /api/events    Server-Sent Events ("event: online", "data: <status>"), ?token=TOKEN
//
// Every request must name this server in its Host header (the bound address or localhost), so
// a foreign web page cannot reach it through a rebound DNS name (403); the API wants the token
// (401); a request naming two hosts is refused (400). These, and a body's size (at most 4 MiB,
// 413), are checked before any body is read. A connection waits for each request's head
// without holding a thread, within a deadline (408), and of the connections that have not shown
// the token at most kMaxUnauthenticatedConnections wait; requests are served by a bounded pool
// of threads, each within time limits, and at most 16 event streams are open at once (503
// beyond), so calls are always answered. Calls run on the method table's pool: a slow
// controller holds up only the calls that wait for it, and a backlog of its calls is refused
// with "busy".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/method_table.hpp"
#include "bytex/result.hpp"
#include "pages/pages.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quorvel::bridge {

// Connections that have not shown the token (a browser fetching the pages, or a stranger) and
// wait for a request; beyond this the one waiting longest is dropped (503 when part of its
// request had come, else closed).
inline constexpr std::size_t kMaxUnauthenticatedConnections = 64;

// Where --serve listens: "[HOST:]PORT"; HOST defaults to 127.0.0.1 and port 0 takes a free one.
// An IPv6 host is written in brackets: "[::1]:4000".
struct Endpoint {
    std::string host = "127.0.0.1";
    int port = 0;
};
Result<Endpoint> parseEndpoint(std::string_view text);

// The token of this run: QUORVEL_TOKEN when set and not empty, else 32 hex digits from
// /dev/urandom.
Result<std::string> serveToken();

// Compares in a time that depends on the expected token's length only.
bool sameToken(std::string_view given, std::string_view expected);

// Whether a Host header value names this server: `allowedHosts` (lower case, IPv6 without
// brackets) at `port`; a Host without a port only when the port is 80.
bool hostAllowed(std::string_view hostHeader, const std::vector<std::string>& allowedHosts,
                 int port);

// The pages connected to a server: each open page holds one event stream while it is open (and
// opens it again when it drops), so the streams say whether anyone still looks at the pages.
struct PageConnections {
    std::size_t open = 0;      // streams open now
    std::uint64_t opened = 0;  // streams opened since the server started, so a short visit counts
};

class EventStreams;
class CallPool;

class HttpServer {
  public:
    HttpServer(const MethodTable& table, std::span<const quorvel::pages::PageFile> pages,
               std::string token);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the listening socket. The answer is the port bound (the free one for port 0).
    Result<int> bind(const Endpoint& at);
    // The address to open: "http://HOST:PORT/#token=TOKEN". After bind().
    std::string url() const;
    // Serves until stop(). After bind().
    Status run();
    // Ends every event stream and the server; run() then returns. Any thread.
    void stop();

    // The sink whose events go to every open event stream.
    std::shared_ptr<EventSink> events() const;
    // The event streams open now and opened so far. Any thread.
    PageConnections pageConnections() const;

  private:
    void routes();
    bool authorized(const httplib::Request& req) const;
    bool refused(const httplib::Request& req, httplib::Response& res) const;

    const MethodTable& table_;
    std::span<const quorvel::pages::PageFile> pages_;
    std::string token_;
    Endpoint at_;
    std::vector<std::string> allowedHosts_;
    std::shared_ptr<EventStreams> streams_;
    std::shared_ptr<CallPool> connections_;
    std::unique_ptr<httplib::Server> server_;
};

}  // namespace quorvel::bridge
