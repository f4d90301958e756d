#include "bridge/http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "bridge/call_pool.hpp"
#include "platform/stream_socket.hpp"

namespace quorvel::bridge {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Threads serving requests, started as requests need them. Each one serves one request at a
// time (a connection waiting for its next request holds none); an event stream holds its thread
// for as long as it is open, a call for as long as the call runs (and a controller's calls are
// bounded by the method table).
constexpr std::size_t kConnectionThreads = 128;
// Open event streams; one more is refused (503), so streams never take the threads calls need.
constexpr std::size_t kMaxEventStreams = 16;
// A silent event stream is pinged this often.
constexpr auto kPingEvery = 15s;
// How often an event stream looks whether its peer has gone, so a closed tab frees its thread.
constexpr auto kStreamCheck = 1s;
// Events waiting for a stream that does not read; the oldest go first beyond this.
constexpr std::size_t kMaxQueuedEvents = 256;
// The largest body of a call, chunked or not, compressed or not.
constexpr std::size_t kMaxCallBytes = 4 * 1024 * 1024;

// What one connection may hold. A new connection must start its request within
// kFirstRequestWithin, and a kept-alive one its next within kKeepAliveIdle; the head of a
// request must be whole within kHeadWithin of its first byte (408 beyond), and head and body
// within kRequestWithin, however slowly they trickle in (kRequestWithinWhenCrowded while other
// connections wait for a thread), and no single read of a body waits beyond kReadPause. Until
// its head is whole a connection waits in the lobby, which holds no thread for it.
constexpr auto kFirstRequestWithin = 5s;
constexpr auto kKeepAliveIdle = 5s;
constexpr auto kHeadWithin = 5s;
constexpr auto kRequestWithin = 10s;
constexpr auto kRequestWithinWhenCrowded = 2s;
constexpr auto kReadPause = 5s;
constexpr auto kWriteTimeout = 5s;
constexpr std::size_t kRequestsPerConnection = 100;
constexpr int kListenBacklog = 512;
// The largest request head taken (431 beyond).
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// How long a body read looks up between its checks whether its time is up.
constexpr auto kIdleSlice = 100ms;
// A connection closed with part of its request unread is drained this long, this far, first, so
// that the peer reads the answer instead of a reset.
constexpr auto kLingerFor = 1s;
constexpr std::size_t kLingerBytes = 1024 * 1024;

std::string wireText(const json& j);

int millis(Clock::duration d) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();  // never a busy spin
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

std::chrono::milliseconds waitOf(Clock::duration d) {
    return std::chrono::milliseconds(millis(d));
}

// One accepted connection as the request parser reads and writes it. Reads are buffered: the
// lobby gathers a request's head into the buffer, the parser takes it from there, and a body is
// read on, bounded by the request's deadline. A response head is held back and goes out in one
// segment with what follows it, and the socket has TCP_NODELAY, so a kept-alive connection
// never waits for the peer's delayed acknowledgement between a head and its body.
class Connection final : public httplib::Stream {
  public:
    // `crowded` says whether other connections wait for a thread.
    Connection(platform::SocketHandle fd, std::function<bool()> crowded)
        : fd_(fd), crowded_(std::move(crowded)) {}
    ~Connection() override {
        if (fd_ != platform::kNoSocket) platform::closeSocket(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The request whose head is in the buffer started at `at`: its time runs from there.
    void startRequest(Clock::time_point at) {
        started_ = at;
        deadline_ = at + kRequestWithin;
    }

    // Bytes of the next request already received (and not yet parsed).
    bool hasUnread() const { return pos_ < in_.size(); }
    // Whether the buffer holds the whole head of the next request.
    bool hasHead() const { return in_.find("\r\n\r\n", pos_) != std::string::npos; }
    std::size_t unread() const { return in_.size() - pos_; }

    // Reads what has arrived without waiting: the bytes taken, 0 when the peer has closed or
    // failed, -1 when nothing is there yet.
    ssize_t receiveNow() {
        compact();
        char buf[16 * 1024];
        const auto n = platform::receiveFrom(fd_, buf, sizeof buf, false);
        if (n > 0) in_.append(buf, static_cast<std::size_t>(n));
        return static_cast<ssize_t>(n);
    }

    // An answer the lobby gives on its own (the request is not read), and the end of it.
    void refuse(std::string_view status, std::string_view text) {
        std::string body = wireText(json{{"error", std::string(text)}});
        std::string out = "HTTP/1.1 " + std::string(status) +
                          "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        platform::sendNow(fd_, out);
        // Without waiting (the lobby's one thread must not): what the peer has sent so far is
        // read away, so that closing does not reset the connection before the answer is read.
        platform::shutdownSending(fd_);
        char sink[4096];
        for (int i = 0; i < 16 && platform::receiveFrom(fd_, sink, sizeof sink, false) > 0; ++i) {
        }
        closeNow();
    }

    // The request ran out of time or the answer said to close: the connection ends after it.
    bool ending() const { return expired_ || closeAfter_; }
    void closeAfterThisAnswer() { closeAfter_ = true; }

    // Whether a request on it carried this server's token: a client of ours, not a stranger.
    bool authenticated = false;
    std::size_t served = 0;  // requests answered on it

    // Sends what is held back. False when the peer cannot take it.
    bool flush() {
        if (held_.empty()) return true;
        const std::string_view parts[] = {held_};
        bool sent = platform::sendAllOf(fd_, parts);
        held_.clear();
        return sent;
    }

    // Closes the socket; one whose request was not read whole is drained for a moment first.
    void close() {
        if (fd_ == platform::kNoSocket) return;
        if (ending()) {
            platform::shutdownSending(fd_);
            auto until = Clock::now() + kLingerFor;
            std::size_t drained = 0;
            char sink[4096];
            while (drained < kLingerBytes) {
                auto now = Clock::now();
                if (now >= until || !platform::waitReadable(fd_, waitOf(until - now))) break;
                const auto n = platform::receiveFrom(fd_, sink, sizeof sink, true);
                if (n <= 0) break;
                drained += static_cast<std::size_t>(n);
            }
        }
        closeNow();
    }
    // Closes the socket at once, whatever is unread.
    void closeNow() {
        if (fd_ == platform::kNoSocket) return;
        platform::shutdownBoth(fd_);
        platform::closeSocket(fd_);
        fd_ = platform::kNoSocket;
    }

    bool is_readable() const override {
        return pos_ < in_.size() ||
               platform::waitReadable(fd_, waitOf(std::min<Clock::duration>(kReadPause, left())));
    }

    // False once the peer has closed its side: an event stream to a closed tab ends.
    bool is_writable() const override {
        return platform::waitWritable(fd_, waitOf(kWriteTimeout)) == platform::Readiness::Ready;
    }

    ssize_t read(char* ptr, size_t size) override {
        if (pos_ == in_.size()) {
            // Whatever is held back goes out before waiting for the peer.
            if (!flush() || !awaitBytes()) return -1;
            compact();
            char buf[4096];
            const auto n = platform::receiveFrom(fd_, buf, sizeof buf, true);
            if (n <= 0) return static_cast<ssize_t>(n);
            in_.append(buf, static_cast<std::size_t>(n));
        }
        std::size_t n = std::min(size, in_.size() - pos_);
        std::memcpy(ptr, in_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (held_.empty() && isResponseHead(std::string_view(ptr, size))) {
            held_.assign(ptr, size);
            return static_cast<ssize_t>(size);
        }
        const std::string_view parts[] = {held_, std::string_view(ptr, size)};
        bool sent = platform::sendAllOf(fd_, parts);
        held_.clear();
        return sent ? static_cast<ssize_t>(size) : -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        platform::addressOf(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        platform::addressOf(fd_, false, ip, port);
    }
    socket_t socket() const override { return static_cast<socket_t>(fd_); }
    platform::SocketHandle handle() const { return fd_; }

  private:
    // Drops what has been parsed.
    void compact() {
        if (pos_ == 0) return;
        in_.erase(0, pos_);
        pos_ = 0;
    }

    // Waits for more of the request, within its time. A request that stops short ends its
    // connection: what would follow it is no request.
    bool awaitBytes() {
        auto pauseEnds = Clock::now() + kReadPause;
        for (;;) {
            auto now = Clock::now();
            if (now >= deadline_ || now >= pauseEnds ||
                (now - started_ >= kRequestWithinWhenCrowded && crowded_ && crowded_())) {
                expired_ = true;
                return false;
            }
            auto wait = std::min<Clock::duration>({kIdleSlice, deadline_ - now, pauseEnds - now});
            if (platform::waitReadable(fd_, waitOf(wait))) return true;
        }
    }
    Clock::duration left() const { return deadline_ - Clock::now(); }

    // A final response's status line and headers, written whole by the server; an interim
    // "100 Continue" goes out at once, as the peer waits for it.
    static bool isResponseHead(std::string_view s) {
        return s.starts_with("HTTP/1.1 ") && !s.starts_with("HTTP/1.1 1") &&
               s.ends_with("\r\n\r\n");
    }

    platform::SocketHandle fd_;
    std::function<bool()> crowded_;
    std::string in_;
    std::size_t pos_ = 0;
    std::string held_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point deadline_ = started_ + kRequestWithin;
    bool expired_ = false;
    bool closeAfter_ = false;
};

// The connection this thread serves, for the handlers that end it after their answer.
thread_local Connection* tConnection = nullptr;

// The answer is the last on its connection: what is left of the request is not read.
void closeAfterAnswer(httplib::Response& res) {
    res.set_header("Connection", "close");
    if (tConnection) tConnection->closeAfterThisAnswer();
}

// Connections waiting for a request head: new ones, and kept-alive ones between requests. One
// thread watches them all and hands a connection to the pool once its head is whole, so a
// client that sends its head slowly, or not at all, holds no thread. Each head has its
// deadline; of the connections that have not shown the token, at most
// kMaxUnauthenticatedConnections wait, and the one waiting longest is dropped for a newer one.
class Lobby {
  public:
    using Serve = std::function<void(std::unique_ptr<Connection>, Clock::time_point headStart)>;

    explicit Lobby(Serve serve) : serve_(std::move(serve)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Lobby() { stop(); }
    Lobby(const Lobby&) = delete;
    Lobby& operator=(const Lobby&) = delete;

    // A connection whose next request is yet to come (all of it or the rest of its head).
    // `fresh`: just accepted. Closed at once once the lobby has stopped.
    void admit(std::unique_ptr<Connection> c, bool fresh) {
        {
            std::lock_guard lock(mu_);
            if (!stopped_) {
                incoming_.push_back({std::move(c), fresh});
                c = nullptr;
            }
        }
        if (c) return c->closeNow();
        wake();
    }

    // Closes every waiting connection and ends the lobby's thread.
    void stop() {
        {
            std::lock_guard lock(mu_);
            if (stopped_) return;
            stopped_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
    }

  private:
    struct Incoming {
        std::unique_ptr<Connection> conn;
        bool fresh;
    };
    struct Waiting {
        std::unique_ptr<Connection> conn;
        Clock::time_point headStart;  // when its head began to come, once it has
        Clock::time_point deadline;
        bool started;
    };

    void wake() { waker_.wake(); }

    void run() {
        std::list<Waiting> waiting;  // in the order they came to the lobby
        std::vector<platform::SocketHandle> fds;
        std::vector<char> readable;
        std::vector<std::list<Waiting>::iterator> at;
        for (;;) {
            std::vector<Incoming> arrived;
            {
                std::lock_guard lock(mu_);
                if (stopped_) break;
                arrived.swap(incoming_);
            }
            auto now = Clock::now();
            for (auto& in : arrived) {
                Waiting w{std::move(in.conn), now, now, false};
                if (w.conn->hasUnread()) {
                    w.started = true;
                    w.deadline = now + kHeadWithin;
                } else {
                    w.deadline = now + (in.fresh ? kFirstRequestWithin : kKeepAliveIdle);
                }
                // A head that is there already is served before any stranger is counted: a
                // burst of newer connections must not push out a request that has come whole.
                if (!take(w, now)) continue;
                if (w.conn->hasHead()) {
                    serve_(std::move(w.conn), w.headStart);
                    continue;
                }
                waiting.push_back(std::move(w));
            }
            if (!arrived.empty()) capStrangers(waiting);

            fds.assign(1, waker_.handle());
            at.clear();
            auto next = now + 1s;
            for (auto it = waiting.begin(); it != waiting.end(); ++it) {
                fds.push_back(it->conn->handle());
                at.push_back(it);
                next = std::min(next, it->deadline);
            }
            platform::waitAnyReadable(fds, readable, waitOf(next - Clock::now()));
            if (readable[0]) waker_.drain();
            now = Clock::now();
            for (std::size_t i = 1; i < fds.size(); ++i) {
                auto it = at[i - 1];
                if (readable[i]) {
                    if (!take(*it, now)) {
                        waiting.erase(it);
                        continue;
                    }
                    if (it->conn->hasHead()) {
                        serve_(std::move(it->conn), it->headStart);
                        waiting.erase(it);
                        continue;
                    }
                }
                if (now >= it->deadline) {
                    if (it->started)
                        it->conn->refuse("408 Request Timeout",
                                         "the request head did not come whole in time");
                    else
                        it->conn->closeNow();
                    waiting.erase(it);
                }
            }
        }
        std::lock_guard lock(mu_);
        for (auto& w : waiting) w.conn->closeNow();
        for (auto& in : incoming_) in.conn->closeNow();
        incoming_.clear();
    }

    // Reads what has come for `w`; false when the connection is done with (closed or refused).
    bool take(Waiting& w, Clock::time_point now) {
        bool got = false;
        for (;;) {
            ssize_t n = w.conn->receiveNow();
            if (n == 0) {
                w.conn->closeNow();
                return false;
            }
            if (n < 0) break;
            got = true;
            if (w.conn->hasHead()) break;
            if (w.conn->unread() > kMaxHeadBytes) {
                w.conn->refuse(
                    "431 Request Header Fields Too Large",
                    "a request head is at most " + std::to_string(kMaxHeadBytes) + " bytes");
                return false;
            }
        }
        if (got && !w.started) {
            w.started = true;
            w.headStart = now;
            w.deadline = now + kHeadWithin;
        }
        return true;
    }

    // Of the connections that have not shown the token, the ones waiting longest go first
    // beyond the cap.
    static void capStrangers(std::list<Waiting>& waiting) {
        std::size_t strangers = 0;
        for (const auto& w : waiting) strangers += !w.conn->authenticated;
        for (auto it = waiting.begin();
             strangers > kMaxUnauthenticatedConnections && it != waiting.end();) {
            if (it->conn->authenticated) {
                ++it;
                continue;
            }
            if (it->started)
                it->conn->refuse("503 Service Unavailable",
                                 "too many connections wait for their request; the longest "
                                 "waiting was dropped");
            else
                it->conn->closeNow();
            it = waiting.erase(it);
            --strangers;
        }
    }

    Serve serve_;
    platform::SocketWaker waker_;
    std::mutex mu_;
    std::vector<Incoming> incoming_;
    bool stopped_ = false;
    std::thread thread_;
};

// The server with our own connection loop: connections wait in the lobby until a request's
// head is whole, and each request is then served on a thread of a bounded pool, through
// Connection, within the limits above.
class Listener final : public httplib::Server {
  public:
    explicit Listener(std::shared_ptr<CallPool> pool)
        : pool_(std::move(pool)),
          lobby_([this](std::unique_ptr<Connection> c, Clock::time_point headStart) {
              serve(std::move(c), headStart);
          }) {
        new_task_queue = [this] { return new Queue(*this); };
        set_keep_alive_max_count(kRequestsPerConnection);
        set_keep_alive_timeout(
            std::chrono::duration_cast<std::chrono::seconds>(kKeepAliveIdle).count());
    }

    // The library listens with a backlog of five; a browser opening its connections at once,
    // or a burst of them, then waits out SYN retransmissions of a second and more. Linux takes
    // a second listen() on the bound socket as a new backlog.
    void widenBacklog() {
        if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, kListenBacklog);
    }

  private:
    // The library's hand-off of each accepted socket: it only enters the lobby, at once.
    class Queue final : public httplib::TaskQueue {
      public:
        explicit Queue(Listener& server) : server_(server) {}
        void enqueue(std::function<void()> fn) override { fn(); }
        // Requests already taken are still served (briefly: the server is stopping).
        void shutdown() override {
            server_.lobby_.stop();
            server_.pool_->close(true);
        }

      private:
        Listener& server_;
    };

    bool process_and_close_socket(socket_t sock) override {
        const auto handle = static_cast<platform::SocketHandle>(sock);
        platform::tuneConnection(handle,
                                 std::chrono::duration_cast<std::chrono::seconds>(kWriteTimeout));
        lobby_.admit(std::make_unique<Connection>(handle, [this] { return pool_->waiting() > 0; }),
                     true);
        return true;
    }

    // A connection whose head is whole: served on a thread of the pool, request after request
    // while the next head is already there, then back to the lobby.
    void serve(std::unique_ptr<Connection> c, Clock::time_point headStart) {
        auto conn = std::make_shared<std::unique_ptr<Connection>>(std::move(c));
        pool_->submit(std::nullopt, [this, conn, headStart](const CallPool::Turn& turn) {
            if (!turn.run) return (*conn)->closeNow();
            serveRequests(std::move(*conn), headStart);
        });
    }

    void serveRequests(std::unique_ptr<Connection> conn, Clock::time_point headStart) {
        tConnection = conn.get();
        bool keep = true;
        for (;;) {
            conn->startRequest(headStart);
            bool last = ++conn->served >= kRequestsPerConnection;
            bool closed = false;
            bool ok = process_request(*conn, last, closed, nullptr);
            if (!conn->flush()) ok = false;
            if (!ok || closed || last || conn->ending() || svr_sock_ == INVALID_SOCKET) {
                keep = false;
                break;
            }
            if (!conn->hasHead()) break;
            headStart = Clock::now();  // a pipelined request, there already
        }
        tConnection = nullptr;
        if (keep)
            lobby_.admit(std::move(conn), false);
        else
            conn->close();
    }

    std::shared_ptr<CallPool> pool_;
    Lobby lobby_;
};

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
    for (auto& a : platform::interfaceAddresses()) out.push_back(lower(a));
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

    // A new stream, or none when kMaxEventStreams are open.
    std::shared_ptr<Stream> open() {
        auto s = std::make_shared<Stream>();
        std::lock_guard lock(mu_);
        if (closed_ || streams_.size() >= kMaxEventStreams) return nullptr;
        streams_.insert(s);
        ++opened_;
        return s;
    }

    PageConnections connections() {
        std::lock_guard lock(mu_);
        return {streams_.size(), opened_};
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
    std::uint64_t opened_ = 0;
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
      connections_(std::make_shared<CallPool>(CallPool::Limits{kConnectionThreads, 0, 0})),
      server_(std::make_unique<Listener>(connections_)) {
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

PageConnections HttpServer::pageConnections() const {
    return streams_->connections();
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
    static_cast<Listener&>(*server_).widenBacklog();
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

namespace {

// A Content-Length that is digits only; -1 when there is none, -2 when it is no number.
long long contentLength(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return -1;
    std::string v = req.get_header_value("Content-Length");
    if (v.empty() || v.size() > 18 ||
        !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -2;
    return std::stoll(v);
}

}  // namespace

bool HttpServer::authorized(const httplib::Request& req) const {
    std::string auth = req.get_header_value("Authorization");
    constexpr std::string_view kScheme = "bearer ";
    if (auth.size() >= kScheme.size() && lower(auth.substr(0, kScheme.size())) == kScheme)
        return sameToken(std::string_view(auth).substr(kScheme.size()), token_);
    // EventSource cannot send headers, so the stream's token comes in the query.
    return req.path == "/api/events" && sameToken(req.get_param_value("token"), token_);
}

// Everything that can be decided from the request line and the headers, decided before any
// of the body is read: the Host (403), the token of the API (401), the body's size (413, 411)
// and whether the request may carry one at all. A refused request's body is never read: the
// connection ends after the answer.
bool HttpServer::refused(const httplib::Request& req, httplib::Response& res) const {
    auto refuse = [&](int status, std::string text) {
        answer(res, status, {{"error", std::move(text)}});
        closeAfterAnswer(res);
        return true;
    };
    // Two names would leave it to each reader which one the request is for.
    if (req.get_header_value_count("Host") > 1) return refuse(400, "more than one Host header");
    if (!req.has_header("Host") ||
        !hostAllowed(req.get_header_value("Host"), allowedHosts_, at_.port))
        return refuse(403, "forbidden host");
    bool call = req.path == "/api/call";
    if ((call || req.path == "/api/events") && !authorized(req)) return refuse(401, "unauthorized");
    long long length = contentLength(req);
    bool chunked = req.has_header("Transfer-Encoding");
    if (length == -2) return refuse(400, "Content-Length is not a number");
    if (!chunked && length <= 0) {
        if (call && req.method == "POST" && length < 0)
            return refuse(411, "a call needs a Content-Length or a chunked body");
        return false;
    }
    if (!call || req.method != "POST") {
        if (req.method == "POST") return refuse(404, "no such call");
        return refuse(400, "only a call carries a body");
    }
    if (length > static_cast<long long>(kMaxCallBytes))
        return refuse(413, "a call is at most " + std::to_string(kMaxCallBytes) + " bytes");
    return false;
}

void HttpServer::routes() {
    // Host first: a page of another site that reaches us through a DNS name of its own is
    // turned away before anything else is looked at; then the token, then the body's size.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (refused(req, res)) return httplib::Server::HandlerResponse::Handled;
        // A connection that carried the token is one of our pages': it no longer counts among
        // the strangers the lobby caps.
        if (tConnection && authorized(req)) tConnection->authenticated = true;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // A client that asks before it sends its body is answered the same, before it sends it.
    server_->set_expect_100_continue_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
            return refused(req, res) ? res.status : 100;
        });

    server_->Post("/api/call", [this](const httplib::Request&, httplib::Response& res,
                                      const httplib::ContentReader& read) {
        // The body is read here, capped, whatever its framing or encoding: the library's own
        // limit does not hold for chunked or compressed bodies.
        std::string text;
        bool tooLong = false;
        bool whole = read([&](const char* data, std::size_t n) {
            if (n > kMaxCallBytes - text.size()) {
                tooLong = true;
                return false;
            }
            text.append(data, n);
            return true;
        });
        if (tooLong || !whole) {
            closeAfterAnswer(res);
            if (tooLong)
                return answer(
                    res, 413,
                    {{"error", "a call is at most " + std::to_string(kMaxCallBytes) + " bytes"}});
            return answer(res, 400, {{"error", "the call did not arrive whole"}});
        }
        auto call = decodeCall(text);
        if (!call) return answer(res, 400, {{"error", call.error().text}});

        const std::string name = call->name;
        CallResult r;
        try {
            // On the method table's pool, so a controller's backlog is bounded there too.
            auto outcome = std::make_shared<std::promise<CallResult>>();
            auto ready = outcome->get_future();
            table_.callAsync(call->name, std::move(call->args),
                             [outcome](CallResult r) { outcome->set_value(std::move(r)); });
            r = ready.get();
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

    server_->Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        auto streams = streams_;
        auto stream = streams->open();
        if (!stream)
            return answer(
                res, 503,
                {{"error", "too many event streams: at most " + std::to_string(kMaxEventStreams) +
                               " are served at once"}});
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [streams, stream, opened = false, quiet = Clock::duration::zero()](
                std::size_t, httplib::DataSink& sink) mutable {
                std::string out;
                if (!opened) {
                    opened = true;
                    out = "retry: 2000\n\n";
                } else if (!streams->next(*stream, out, kStreamCheck)) {
                    sink.done();
                    return true;
                } else if (out.empty()) {
                    // Nothing to send: look whether the peer is still there (a closed tab
                    // frees its place within a second), and ping a silent stream now and then.
                    if (!sink.is_writable()) return false;
                    quiet += kStreamCheck;
                    if (quiet < kPingEvery) return true;
                    out = ": ping\n\n";
                }
                quiet = Clock::duration::zero();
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
