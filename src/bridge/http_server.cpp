#include "bridge/http_server.hpp"

#include <httplib.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>

namespace quorvel::bridge {

using nlohmann::json;

namespace {

// Threads serving connections. Each open event stream holds one, and so does each slow call,
// so there are enough for several tabs and several slow controllers at once.
constexpr std::size_t kServerThreads = 32;
// A silent event stream is pinged this often, so a closed tab frees its thread.
constexpr std::chrono::seconds kPingEvery{15};
// Events waiting for a stream that does not read; the oldest go first beyond this.
constexpr std::size_t kMaxQueuedEvents = 256;
constexpr std::size_t kMaxCallBytes = 4 * 1024 * 1024;

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Digits only, 0 to 65535.
std::optional<int> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    return port;
}

// JSON text for the wire: bytes that are not UTF-8 (a controller's version text, say) become
// U+FFFD instead of failing the whole answer.
std::string wireText(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void answer(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // With the charset named, the library leaves answers uncompressed: it would compress them
    // with brotli at its slowest setting, about a second for the list of 3000 controllers.
    res.set_content(wireText(body), "application/json; charset=utf-8");
}

// Leaves brotli out of what the client accepts, so that the library answers with gzip: it would
// compress with brotli at its slowest setting on every request (about a second for the main
// script), where gzip takes a few milliseconds. The request is the server's own, not const.
void preferGzip(const httplib::Request& req) {
    auto& headers = const_cast<httplib::Headers&>(req.headers);
    auto it = headers.find("Accept-Encoding");
    if (it == headers.end()) return;
    std::string kept;
    std::string_view rest = it->second;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        auto name = item.substr(0, item.find(';'));
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name.empty() || lower(name) == "br") continue;
        if (!kept.empty()) kept += ", ";
        kept += item;
    }
    it->second = kept;
}

std::string percentEncode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Every address of this machine's interfaces, for a server bound to all of them.
std::vector<std::string> interfaceAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char host[NI_MAXHOST];
        socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (::getnameinfo(a->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        std::string h = host;
        if (auto zone = h.find('%'); zone != std::string::npos) h.resize(zone);  // fe80::1%eth0
        out.push_back(lower(h));
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace

// The open /api/events streams. emit() may come from any thread (heartbeat tasks); each
// stream's thread takes its queued messages.
class EventStreams final : public EventSink {
  public:
    struct Stream {
        std::deque<std::string> queue;
    };

    void emit(const std::string& event, const json& data) override {
        std::string name = event;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        std::string message = "event: " + name + "\ndata: " + wireText(data) + "\n\n";
        {
            std::lock_guard lock(mu_);
            for (const auto& s : streams_) {
                if (s->queue.size() >= kMaxQueuedEvents) s->queue.pop_front();
                s->queue.push_back(message);
            }
        }
        cv_.notify_all();
    }

    std::shared_ptr<Stream> open() {
        auto s = std::make_shared<Stream>();
        std::lock_guard lock(mu_);
        streams_.insert(s);
        return s;
    }

    void release(const std::shared_ptr<Stream>& s) {
        std::lock_guard lock(mu_);
        streams_.erase(s);
    }

    // Waits up to `wait` for the stream's messages and hands them over (nothing on a timeout).
    // False once the server is closing.
    bool next(Stream& s, std::string& out, std::chrono::milliseconds wait) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, wait, [&] { return closed_ || !s.queue.empty(); });
        if (closed_) return false;
        out.clear();
        for (auto& m : s.queue) out += m;
        s.queue.clear();
        return true;
    }

    void close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<std::shared_ptr<Stream>> streams_;
    bool closed_ = false;
};

Result<Endpoint> parseEndpoint(std::string_view text) {
    auto bad = [&] {
        std::string why = "\"";
        why += text;
        why += "\" is not [HOST:]PORT (PORT 0 to 65535; an IPv6 HOST in brackets)";
        return fail(std::move(why));
    };
    Endpoint at;
    std::string_view portText = text;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        if (close == std::string_view::npos || close == 1) return bad();
        at.host = std::string(text.substr(1, close - 1));
        auto rest = text.substr(close + 1);
        if (!rest.starts_with(':')) return bad();
        portText = rest.substr(1);
    } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
        if (text.find(':') != colon) return bad();
        if (colon > 0) at.host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
    }
    auto port = parsePort(portText);
    if (!port) return bad();
    at.port = *port;
    return at;
}

Result<std::string> serveToken() {
    if (const char* env = std::getenv("QUORVEL_TOKEN"); env && *env) return std::string(env);
    unsigned char bytes[16];
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        return fail("cannot read /dev/urandom for the access token");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool sameToken(std::string_view given, std::string_view expected) {
    unsigned diff = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= g ^ static_cast<unsigned char>(expected[i]);
    }
    return diff == 0;
}

bool hostAllowed(std::string_view header, const std::vector<std::string>& allowedHosts, int port) {
    std::string_view name = header;
    std::string_view portText;
    bool hasPort = false;
    if (header.starts_with('[')) {
        auto close = header.find(']');
        if (close == std::string_view::npos) return false;
        name = header.substr(1, close - 1);
        auto rest = header.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            portText = rest.substr(1);
            hasPort = true;
        }
    } else if (auto colon = header.rfind(':'); colon != std::string_view::npos) {
        if (header.find(':') != colon) return false;  // IPv6 without brackets
        name = header.substr(0, colon);
        portText = header.substr(colon + 1);
        hasPort = true;
    }
    if (hasPort) {
        auto p = parsePort(portText);
        if (!p || *p != port) return false;
    } else if (port != 80) {
        return false;
    }
    std::string host = lower(name);
    if (host.ends_with('.')) host.pop_back();  // "localhost." is the same name
    if (host.empty()) return false;
    return std::find(allowedHosts.begin(), allowedHosts.end(), host) != allowedHosts.end();
}

HttpServer::HttpServer(const MethodTable& table, std::span<const quorvel::pages::PageFile> pages,
                       std::string token)
    : table_(table),
      pages_(pages),
      token_(std::move(token)),
      streams_(std::make_shared<EventStreams>()),
      server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server_->set_payload_max_length(kMaxCallBytes);
    server_->set_default_headers(
        {{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}});
    routes();
}

HttpServer::~HttpServer() {
    stop();
}

std::shared_ptr<EventSink> HttpServer::events() const {
    return streams_;
}

Result<int> HttpServer::bind(const Endpoint& at) {
    at_ = at;
    errno = 0;
    int port = at.port;
    if (at.port == 0) {
        port = server_->bind_to_any_port(at.host);
        if (port < 0) port = 0;
    } else if (!server_->bind_to_port(at.host, at.port)) {
        port = 0;
    }
    if (port == 0) {
        int err = errno;
        return fail("cannot listen on " + at.host + ":" + std::to_string(at.port) +
                    (err ? std::string(": ") + std::strerror(err) : std::string()));
    }
    at_.port = port;
    allowedHosts_ = {"localhost", "127.0.0.1", "::1", lower(at.host)};
    if (at.host == "0.0.0.0" || at.host == "::") {
        for (auto& a : interfaceAddresses()) allowedHosts_.push_back(std::move(a));
    }
    return port;
}

std::string HttpServer::url() const {
    std::string host = at_.host.find(':') != std::string::npos ? "[" + at_.host + "]" : at_.host;
    return "http://" + host + ":" + std::to_string(at_.port) + "/#token=" + percentEncode(token_);
}

Status HttpServer::run() {
    if (!server_->listen_after_bind())
        return fail("the server stopped: " + std::string(std::strerror(errno)));
    return {};
}

void HttpServer::stop() {
    streams_->close();
    server_->stop();
}

void HttpServer::routes() {
    // Host first: a page of another site that reaches us through a DNS name of its own is
    // turned away before anything else is looked at.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_header("Host") ||
            !hostAllowed(req.get_header_value("Host"), allowedHosts_, at_.port)) {
            answer(res, 403, {{"error", "forbidden host"}});
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    auto bearer = [this](const httplib::Request& req) {
        std::string auth = req.get_header_value("Authorization");
        constexpr std::string_view kScheme = "bearer ";
        if (auth.size() < kScheme.size() || lower(auth.substr(0, kScheme.size())) != kScheme)
            return false;
        return sameToken(std::string_view(auth).substr(kScheme.size()), token_);
    };

    server_->Post("/api/call", [this, bearer](const httplib::Request& req, httplib::Response& res) {
        if (!bearer(req)) return answer(res, 401, {{"error", "unauthorized"}});
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("name") ||
            !body["name"].is_string())
            return answer(res, 400,
                          {{"error", "a call is a JSON object {\"name\": text, \"args\": [...]}"}});
        json args = body.contains("args") ? body["args"] : json::array();
        if (args.is_null()) args = json::array();
        if (!args.is_array()) return answer(res, 400, {{"error", "args must be a JSON array"}});

        const std::string name = body["name"].get<std::string>();
        CallResult r;
        try {
            r = table_.call(name, args);
        } catch (...) {
            return answer(res, 500, {{"error", "internal error"}});
        }
        switch (r.kind) {
            case CallResult::Kind::Ok:
                return answer(res, 200, {{"result", r.value}});
            case CallResult::Kind::Failed:
                return answer(res, 200, {{"error", r.error}});
            case CallResult::Kind::UnknownName:
                return answer(res, 400,
                              {{"error", r.error.empty() ? "unknown method " + name : r.error}});
            case CallResult::Kind::BadArguments:
                return answer(res, 400,
                              {{"error", r.error.empty() ? "bad arguments for " + name : r.error}});
        }
    });

    server_->Get(
        "/api/events", [this, bearer](const httplib::Request& req, httplib::Response& res) {
            // EventSource cannot send headers, so the token comes in the query.
            if (!bearer(req) && !sameToken(req.get_param_value("token"), token_))
                return answer(res, 401, {{"error", "unauthorized"}});
            auto streams = streams_;
            auto stream = streams->open();
            res.set_header("Cache-Control", "no-store");
            res.set_chunked_content_provider(
                "text/event-stream",
                [streams, stream, opened = false](std::size_t, httplib::DataSink& sink) mutable {
                    std::string out;
                    if (!opened) {
                        opened = true;
                        out = "retry: 2000\n\n";
                    } else if (!streams->next(*stream, out, kPingEvery)) {
                        sink.done();
                        return true;
                    }
                    if (out.empty()) out = ": ping\n\n";
                    return sink.write(out.data(), out.size());
                },
                [streams, stream](bool) { streams->release(stream); });
        });

    auto page = [this](const httplib::Request& req, httplib::Response& res) {
        if (req.path.starts_with("/api/")) return answer(res, 404, {{"error", "no such call"}});
        const pages::PageFile* f = pages::resolvePage(pages_, req.path);
        preferGzip(req);
        if (!f) {
            res.status = 404;
            res.set_content("not found", "text/plain; charset=utf-8");
            return;
        }
        std::string type(f->mime);
        if (type.starts_with("text/") || type == "application/json") type += "; charset=utf-8";
        // Vite names every asset by its content, so those may be kept; index.html may not.
        res.set_header("Cache-Control", f->path.starts_with("/assets/")
                                            ? "public, max-age=31536000, immutable"
                                            : "no-cache");
        res.set_content(f->body.data(), f->body.size(), type.c_str());
    };
    server_->Get(R"(/.*)", page);
    server_->Post(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
        answer(res, 404, {{"error", "no such call"}});
    });
}

}  // namespace quorvel::bridge
