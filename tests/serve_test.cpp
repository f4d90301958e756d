// Browser mode as a browser meets it: the real `quorvel --serve 127.0.0.1:0` process in a
// temporary working directory, spoken to over HTTP, with real simulated controllers behind it.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/http_server.hpp"
#include "operation_fixture.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace qt = quorvel::test;

// `quorvel --serve 127.0.0.1:0` in its own working directory. Standard output is read to the
// end on a thread of its own (the program log goes there too), so the program never blocks on
// a full pipe.
class Served {
  public:
    // Returns only once the program has printed its address, so a constructed object has its port
    // and token. With no token given, `QUORVEL_TOKEN` is removed, not left alone: a value in the
    // tests' own environment would otherwise reach the program and replace the token it makes up.
    explicit Served(std::optional<std::string> token = std::nullopt) {
        int out[2];
        // With O_CLOEXEC the program keeps neither pipe end, only the copy that dup2 puts on
        // standard output, since dup2 clears the flag on the copy. That copy going away is what
        // lets the reader see the end of the output.
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::string bin = qt::binPath("quorvel");
        std::string dir = dir_.path().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            if (::chdir(dir.c_str()) != 0) std::_Exit(126);
            if (token)
                ::setenv("QUORVEL_TOKEN", token->c_str(), 1);
            else
                ::unsetenv("QUORVEL_TOKEN");
            ::execl(bin.c_str(), bin.c_str(), "--serve", "127.0.0.1:0", nullptr);
            // Reached only when execl failed. `_Exit` skips the exit handlers and buffered output
            // the child copied from the test process. The pipe closes with it, so the constructor
            // fails at once and does not sit out its ten seconds.
            std::_Exit(127);
        }
        ::close(out[1]);
        // The thread owns the read end: fdopen takes it over and fclose closes it. The write end
        // must be closed in this process first, or fgets would wait for an end of file that cannot
        // come.
        reader_ = std::thread([this, fd = out[0]] {
            FILE* f = ::fdopen(fd, "r");
            char line[4096];
            while (std::fgets(line, sizeof line, f)) {
                std::lock_guard lock(mu_);
                lines_.emplace_back(line);
                cv_.notify_all();
            }
            std::fclose(f);
            // Set after the last line is stored, so a program that dies before it prints its
            // address wakes the constructor early.
            std::lock_guard lock(mu_);
            closed_ = true;
            cv_.notify_all();
        });
        static const std::regex serving(R"(^serving http://127\.0\.0\.1:(\d+)/#token=(\S+)\n$)");
        std::unique_lock lock(mu_);
        // The check runs with `mu_` held and goes through all lines again at each wake-up. It is
        // also true when the output has ended without an address, which is why `port_` is tested
        // below as well.
        bool ready = cv_.wait_for(lock, 10s, [&] {
            for (const auto& l : lines_) {
                std::smatch m;
                if (std::regex_match(l, m, serving)) {
                    port_ = std::stoi(m[1]);
                    token_ = m[2];
                    return true;
                }
            }
            return closed_;
        });
        if (!ready || port_ == 0) {
            // `stop()` joins the reader, and the reader needs `mu_` to store its last lines, so
            // holding the lock here would deadlock. The call itself is needed because the
            // destructor does not run for an object whose constructor throws, and destroying a
            // joinable thread ends the process.
            lock.unlock();
            stop();
            throw std::runtime_error("quorvel --serve did not print its address");
        }
    }

    ~Served() { stop(); }

    // SIGTERM, as scripts/run stops it; the exit status.
    int stop() {
        // Clearing `pid_` makes a second call harmless: the destructor after an explicit `stop()`
        // sends no signal and just gets the saved status again.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        // Joined after waitpid: the program's exit closes its side of the pipe, which ends the
        // reader's loop. From here on `lines_` is complete, so `output()` after `stop()` has
        // everything that was printed.
        if (reader_.joinable()) reader_.join();
        return status_;
    }

    // Read without the lock, as `port_` and `token_` are written only while the constructor runs.
    int port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string output() {
        // The reader may still be adding lines while a test asks for the text.
        std::lock_guard lock(mu_);
        std::string all;
        for (const auto& l : lines_) all += l;
        return all;
    }

    // Each caller gets a client, and so a connection, of its own. Tests can therefore call from
    // several threads, and a connection the server closed does not affect the next request.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        return c;
    }

    // POST /api/call with the right token.
    httplib::Result call(const std::string& name, const json& args) const {
        // Sends {"name": ..., "args": [...]}; `args` has to be the JSON array of arguments, even
        // for a single one. A transport failure comes back as an empty result, so callers test the
        // result before they look at its status.
        auto c = client();
        return c.Post("/api/call", {{"Authorization", "Bearer " + token_}},
                      json{{"name", name}, {"args", args}}.dump(), "application/json");
    }

  private:
    qt::TempDir dir_;
    pid_t pid_ = -1;
    int status_ = 0;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool closed_ = false;
    int port_ = 0;
    std::string token_;
};

json body(const httplib::Result& r) {
    // With exceptions off, text that is no JSON gives a discarded value, for which `is_object()`
    // and `contains()` are false, so a bad answer fails an expectation and does not throw. `r`
    // must hold a response, as it is dereferenced unchecked.
    return json::parse(r->body, nullptr, false);
}

// One server process shared by the tests of this fixture. A controller added in one test would
// still be there in the next, so such a test deletes it again. Tests that count events or streams
// start a `Served` of their own.
class Serve : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { served_ = new Served("serve-test-token-0123456789abcdef"); }
    static void TearDownTestSuite() {
        delete served_;
        served_ = nullptr;
    }
    static Served* served_;
};
Served* Serve::served_ = nullptr;

// One row: the request to send and the status it must get. `body` is sent for POST only.
struct Case {
    const char* what;
    const char* method;  // "GET" or "POST"
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
};

// The order shows where a request is wrong in two ways: a foreign host without the token gets 403,
// not 401, so the host is looked at before the token. What is wrong with the call itself shows as
// 400 once both have passed.
TEST_F(Serve, RequestsAreCheckedInOrderHostTokenCall) {
    const std::string port = std::to_string(served_->port());
    const std::string good = "Bearer " + served_->token();
    const std::string version = R"({"name":"main.App.Version","args":[]})";
    std::string sameLength = served_->token();
    // Changes just the last character, and makes sure that it does change: an ending "f" becomes
    // "x", and an ending "x" becomes "y". A comparison of lengths or of a leading part would let
    // this token through.
    sameLength.back() = sameLength.back() == 'x' ? 'y' : 'x';

    const std::vector<Case> cases = {
        {"no token", "POST", "/api/call", {}, version, 401},
        {"a wrong token", "POST", "/api/call", {{"Authorization", "Bearer nope"}}, version, 401},
        {"a wrong token of the same length",
         "POST",
         "/api/call",
         {{"Authorization", "Bearer " + sameLength}},
         version,
         401},
        {"another scheme",
         "POST",
         "/api/call",
         {{"Authorization", "Basic " + served_->token()}},
         version,
         401},
        {"a foreign host",
         "POST",
         "/api/call",
         {{"Host", "evil.example:" + port}, {"Authorization", good}},
         version,
         403},
        {"our address at another port",
         "POST",
         "/api/call",
         {{"Host", "127.0.0.1:1"}, {"Authorization", good}},
         version,
         403},
        {"a foreign host asking for the pages", "GET", "/", {{"Host", "evil.example"}}, "", 403},
        {"a foreign host without the token",
         "POST",
         "/api/call",
         {{"Host", "evil.example"}},
         version,
         403},
        {"localhost by name",
         "POST",
         "/api/call",
         {{"Host", "localhost:" + port}, {"Authorization", good}},
         version,
         200},
        {"a real call", "POST", "/api/call", {{"Authorization", good}}, version, 200},
        {"a token in lower-case scheme",
         "POST",
         "/api/call",
         {{"Authorization", "bearer " + served_->token()}},
         version,
         200},
        {"an unknown name",
         "POST",
         "/api/call",
         {{"Authorization", good}},
         R"({"name":"operation.Operation.Nope","args":[]})",
         400},
        {"a window verb is no method",
         "POST",
         "/api/call",
         {{"Authorization", good}},
         R"({"name":"runtime.WindowSetTitle","args":["x"]})",
         400},
        {"arguments that do not decode",
         "POST",
         "/api/call",
         {{"Authorization", good}},
         R"({"name":"operation.Operation.Delete","args":["two"]})",
         400},
        {"arguments that are no array",
         "POST",
         "/api/call",
         {{"Authorization", good}},
         R"({"name":"main.App.Version","args":{"a":1}})",
         400},
        {"a body that is no JSON", "POST", "/api/call", {{"Authorization", good}}, "{name:", 400},
        {"arguments nested 62 deep (64 with the call)",
         "POST",
         "/api/call",
         {{"Authorization", good}},
         R"({"name":"main.App.Version","args":[)" + std::string(62, '[') + std::string(62, ']') +
             "]}",
         200},
        {"arguments nested 160,000 deep",
         "POST",
         "/api/call",
         {{"Authorization", good}},
         R"({"name":"main.App.Version","args":)" + std::string(160'000, '[') +
             std::string(160'000, ']') + "}",
         400},
        {"a call without a name",
         "POST",
         "/api/call",
         {{"Authorization", good}},
         R"({"args":[]})",
         400},
        {"an unknown API path", "GET", "/api/nothing", {}, "", 404},
        {"events without a token", "GET", "/api/events", {}, "", 401},
        {"events with a wrong token", "GET", "/api/events?token=nope", {}, "", 401},
        {"a missing asset", "GET", "/assets/gone.js", {}, "", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = served_->client();
        auto r = std::string(c.method) == "GET"
                     ? client.Get(c.path.c_str(), c.headers)
                     : client.Post(c.path.c_str(), c.headers, c.body, "application/json");
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, c.status) << r->body;
        // Answers under /api/ are JSON whether they succeed or not; for the page and asset rows
        // only the status matters.
        if (c.path.starts_with("/api/")) {
            json b = body(r);
            if (c.status == 200) {
                EXPECT_EQ(b, json({{"result", 0}}));
            } else {
                // Has to stop the test here, because indexing by key below throws on a value that
                // is no object. On an object a missing "error" reads as null, which is no string,
                // and the expectation fails.
                ASSERT_TRUE(b.is_object()) << r->body;
                EXPECT_TRUE(b["error"].is_string() && !b["error"].get<std::string>().empty());
            }
        }
    }
}

TEST_F(Serve, AFailedCallAnswers200WithItsErrorText) {
    // A controller that refuses every query: the call fails, and the page gets the error text.
    qt::Sim sim({"--udp", "127.0.0.1:0", "--error-replies"});
    int port = std::stoi(sim.address().substr(sim.address().rfind(':') + 1));
    // The outer braces make the argument array, the next ones the single controller object in it.
    auto added =
        served_->call("operation.Operation.Add",
                      {{{"name", "refusing"}, {"model", 3}, {"ip", "127.0.0.1"}, {"port", port}}});
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    // Kept as JSON and handed back as it came, so the test does not depend on the type of an id.
    auto id = body(added)["result"]["id"];

    auto r = served_->call("operation.Operation.RunModel_4590", json::array({id}));
    ASSERT_TRUE(r);
    // The name was known and the arguments decoded, so the request itself succeeded; that the
    // controller refused is told in the body alone. Compare the 400 for calls that cannot be made
    // at all.
    EXPECT_EQ(r->status, 200);
    json b = body(r);
    ASSERT_TRUE(b.is_object()) << r->body;
    EXPECT_FALSE(b.contains("result")) << r->body;
    EXPECT_TRUE(b["error"].is_string() && !b["error"].get<std::string>().empty()) << r->body;

    // The server outlives this test, so the controller must not stay behind in it.
    served_->call("operation.Operation.Delete", json::array({id}));
}

TEST_F(Serve, ServesThePagesAndTheirRoutes) {
    auto client = served_->client();
    auto index = client.Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // The page carries its first screen, drawn by the build.
    EXPECT_NE(index->body.find("<div id=\"app\"><"), std::string::npos);
    EXPECT_NE(index->body.find("list-table"), std::string::npos);

    // A reload on any screen shows the pages again.
    for (const char* route : {"/search", "/4590_plan", "/config4590"}) {
        auto r = client.Get(route);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << route;
        // The same page for each route: the server answers with the index, where a missing asset
        // gets 404.
        EXPECT_EQ(r->body, index->body) << route;
    }

    // Every script and style sheet the index names is there, with the type a module needs.
    std::regex asset(R"re("(/assets/[^"]+\.(js|css))")re");
    int found = 0;
    // Group 1 is the path between the quotes, group 2 its ending, which picks the expected type: a
    // path ending in ".js" must come as text/javascript, one ending in ".css" as text/css.
    for (auto it = std::sregex_iterator(index->body.begin(), index->body.end(), asset);
         it != std::sregex_iterator(); ++it) {
        ++found;
        auto r = client.Get((*it)[1].str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << (*it)[1];
        EXPECT_EQ(r->get_header_value("Content-Type"),
                  (*it)[2] == "js" ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8");
        EXPECT_FALSE(r->body.empty());
    }
    // Without the count, an index that names no assets would skip the loop and pass.
    EXPECT_EQ(found, 2) << index->body;  // the entry script and its styles
}

// Reads an event stream until `until` is in it or the time is up; the text read.
std::string readEvents(const Served& s, const std::string& token, const std::string& until,
                       std::chrono::milliseconds limit, std::promise<void>* opened = nullptr) {
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto client = s.client();
    // The deadline is looked at only when data arrives, so a silent stream has to end by the read
    // timeout. That is one second longer than the limit: 11 seconds for a limit of 10.
    client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(limit).count() + 1, 0);
    bool told = false;
    // Returning false from the receiver makes httplib drop the connection, which is how an endless
    // stream is left.
    client.Get(("/api/events?token=" + token).c_str(), [&](const char* data, size_t n) {
        seen.append(data, n);
        // The first bytes show that the stream is open. `told` guards the promise, since setting
        // it a second time would throw.
        if (opened && !told) {
            told = true;
            opened->set_value();
        }
        // Searches everything read so far, because an event may arrive split over two pieces.
        return seen.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline;
    });
    // Reached without a byte if the stream could not be opened. The waiting test is released all
    // the same and then fails on the missing text.
    if (opened && !told) opened->set_value();
    return seen;
}

TEST(ServeEvents, AnAddedControllerComingOnlineReachesTheEventStream) {
    // A server of its own, so that no other test's controller sends the event.
    Served served;
    qt::Sim sim({"--udp", "127.0.0.1:0"});
    auto colon = sim.address().rfind(':');
    int port = std::stoi(sim.address().substr(colon + 1));

    std::promise<void> opened;
    auto isOpen = opened.get_future();
    // Declared after `served` and `opened` on purpose: if an ASSERT leaves the test early, this
    // future is destroyed first, and its destructor waits for the thread that still uses both.
    auto events = std::async(std::launch::async, [&] {
        // The blank line that ends the event is part of the awaited text, so half an event does
        // not count.
        return readEvents(served, served.token(), "event: online\ndata: 1\n\n", 10s, &opened);
    });
    // The controller is added only once the stream is open, or its event could pass before anyone
    // listens.
    ASSERT_EQ(isOpen.wait_for(5s), std::future_status::ready);

    auto added =
        served.call("operation.Operation.Add",
                    {{{"name", "crossing"}, {"model", 3}, {"ip", "127.0.0.1"}, {"port", port}}});
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    // Returns as soon as the event is seen, or after the limit with whatever came until then.
    std::string seen = events.get();
    EXPECT_NE(seen.find("event: online\ndata: 1\n\n"), std::string::npos) << seen;

    served.call("operation.Operation.Delete", json::array({body(added)["result"]["id"]}));
}

TEST(ServeEvents, SlowCallsToTwoControllersRunAtTheSameTime) {
    Served served;
    // Each reply of these controllers comes a second late, so one call takes a second and two
    // that waited for each other would take two.
    constexpr auto kDelay = 1000ms;
    qt::Sim sim({"--udp", "127.0.0.1:0", "--count", "2", "--delay", std::to_string(kDelay.count())},
                2);
    std::vector<json> ids;
    std::promise<void> opened;
    auto isOpen = opened.get_future();
    // Both start-up reads done (two "online" events) before the calls, so only the calls
    // contend for the controllers.
    auto events = std::async(std::launch::async, [&] {
        std::string seen;
        auto deadline = std::chrono::steady_clock::now() + 15s;
        auto client = served.client();
        // One second more than the 15-second deadline above, so a stream that falls silent still
        // ends.
        client.set_read_timeout(16, 0);
        bool told = false;
        client.Get(("/api/events?token=" + served.token()).c_str(),
                   [&](const char* data, size_t n) {
                       seen.append(data, n);
                       if (!told) {
                           told = true;
                           opened.set_value();
                       }
                       // Counted afresh over the whole text for each piece, because "event:
                       // online" may be split between two pieces. The second one found ends the
                       // stream.
                       std::size_t count = 0;
                       for (auto at = seen.find("event: online"); at != std::string::npos;
                            at = seen.find("event: online", at + 1))
                           ++count;
                       return count < 2 && std::chrono::steady_clock::now() < deadline;
                   });
        if (!told) opened.set_value();
        return seen;
    });
    ASSERT_EQ(isOpen.wait_for(5s), std::future_status::ready);
    for (const auto& address : sim.addresses()) {
        int port = std::stoi(address.substr(address.rfind(':') + 1));
        auto added =
            served.call("operation.Operation.Add",
                        {{{"name", "slow"}, {"model", 3}, {"ip", "127.0.0.1"}, {"port", port}}});
        ASSERT_TRUE(added);
        // Kept in the order of the simulator's addresses, so `ids[0]` and `ids[1]` are two
        // different controllers.
        ids.push_back(body(added)["result"]["id"]);
    }
    // Blocks until both controllers have reported online or the deadline has passed.
    events.get();
    // The heartbeat's first beat may still hold a controller for one reply.
    std::this_thread::sleep_for(kDelay + 200ms);

    // The clock starts before either call is sent and stops after both have answered, so it covers
    // the two together.
    auto start = std::chrono::steady_clock::now();
    auto first = std::async(std::launch::async, [&] {
        return served.call("operation.Operation.RunModel_4590", json::array({ids[0]}));
    });
    auto second = std::async(std::launch::async, [&] {
        return served.call("operation.Operation.RunModel_4590", json::array({ids[1]}));
    });
    auto a = first.get();
    auto b = second.get();
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(b->status, 200);
    EXPECT_TRUE(body(a).contains("result")) << a->body;
    EXPECT_TRUE(body(b).contains("result")) << b->body;
    // Shows that the delay was really in force. With quick replies the upper bound below would
    // hold even for calls made one after the other.
    EXPECT_GE(took, kDelay);
    // 1000 ms * 7 / 4 is 1750 ms: room above the one second of parallel calls, yet clearly below
    // the two seconds of calls in turn.
    EXPECT_LT(took, kDelay * 7 / 4) << "the calls waited for each other";

    for (const auto& id : ids) served.call("operation.Operation.Delete", json::array({id}));
}

// One connection spoken to byte by byte, for what no HTTP client sends: half a body, a body
// that never ends, a head and then silence.
class Raw {
  public:
    explicit Raw(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("connect");
    }
    ~Raw() { ::close(fd_); }
    // The object owns its descriptor and closes it once, so it must not be copied. Tests that hold
    // many of them keep them by unique_ptr.
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    // False once the server has closed the connection.
    bool send(std::string_view bytes) {
        // A single send may take only part of the bytes; the loop goes on with the rest.
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
            // SIGPIPE would end the whole test process.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    struct Response {
        int status = 0;  // 0: none came
        std::string head;
        std::string body;
    };
    // The next response, waiting up to `limit` for it.
    Response response(std::chrono::seconds limit = 60s) {
        // Takes one response off the front of `in_` and leaves what follows for the next call, so
        // several answers can be read from one connection. If time runs out before the head is
        // complete, the status stays 0; if it runs out within the body, status and head are set
        // and the body is empty.
        Response r;
        auto until = std::chrono::steady_clock::now() + limit;
        std::size_t end;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos)
            if (!more(until)) return r;
        // Keeps the closing blank line with the head, so that the Content-Length pattern, which
        // wants a line end on both sides, also matches the last header.
        r.head = in_.substr(0, end + 4);
        in_.erase(0, end + 4);
        std::smatch m;
        if (std::regex_search(r.head, m, std::regex(R"(^HTTP/1\.1 (\d{3}) )")))
            r.status = std::stoi(m[1]);
        // An event stream does not end, so for a chunked answer the head is enough. The chunks
        // stay unparsed in `in_`.
        if (r.head.find("Transfer-Encoding: chunked") != std::string::npos) return r;
        std::size_t length = 0;
        if (std::regex_search(r.head, m, std::regex(R"(\r\nContent-Length: (\d+)\r\n)"))) {
            length = std::stoul(m[1]);
        } else if (r.head.find("Connection: close") != std::string::npos) {
            while (more(until)) {  // the body ends with the connection
            }
            length = in_.size();
        }
        // There may already be more here than `length`; the surplus belongs to the next response
        // and stays in `in_`.
        while (in_.size() < length)
            if (!more(until)) return r;
        r.body = in_.substr(0, length);
        in_.erase(0, length);
        return r;
    }
    // Reads on until `text` has come; whether it did within `limit`.
    bool readUntil(const std::string& text, std::chrono::seconds limit = 60s) {
        // Looks without taking anything out, so `response()` still finds the whole answer
        // afterwards.
        auto until = std::chrono::steady_clock::now() + limit;
        while (in_.find(text) == std::string::npos)
            if (!more(until)) return false;
        return true;
    }
    // Whether the server ends the connection within `limit` (whatever it says first).
    bool closedByServer(std::chrono::seconds limit = 60s) {
        auto until = std::chrono::steady_clock::now() + limit;
        // `more()` returns false both at the end of the connection and when time is up; `ended_`
        // tells the two apart.
        while (more(until)) {
        }
        return ended_;
    }
    // Whether the server has ended the connection already, without waiting.
    bool endedNow() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) {
            char c[4096];
            ssize_t n = ::recv(fd_, c, sizeof c, MSG_DONTWAIT);
            if (n <= 0) ended_ = true;
        }
        return ended_;
    }
    int fd() const { return fd_; }

  private:
    // The one place that fills `in_`: waits for data until the given time and takes in one piece.
    // False means that the time is up or the connection has ended, and after an end it stays
    // false.
    bool more(std::chrono::steady_clock::time_point until) {
        if (ended_) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now())
                        .count();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1) return false;
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // Zero is an orderly close, a negative value an error such as a reset. Both count as
        // ended, because a server that closes with unread input may well cause a reset.
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        in_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string in_;
    // Set once and not cleared, as an ended connection does not come back.
    bool ended_ = false;
};

// `size` zero bytes, gzip-compressed: a few kilobytes that inflate to `size`.
std::string gzipOfZeros(std::size_t size) {
    z_stream z{};
    // Window bits of 31 are zlib's largest window, 15, plus 16, which asks for a gzip wrapper in
    // place of the zlib one.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    std::string zeros(size, '\0');
    // deflateBound gives the most that one pass can produce for these settings, so it has to
    // follow deflateInit2. With that much room the single deflate call below finishes, and the
    // string is then cut to what was written.
    std::string out(deflateBound(&z, size), '\0');
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string chunk(std::string_view data) {
    char size[32];
    // The size is written in hex: 100 bytes give "64", a line end, the data and another line end.
    // Empty data would give the zero chunk that ends a body, so it must not be passed for a piece
    // in the middle.
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
}

TEST_F(Serve, RefusedRequestsAreAnsweredBeforeTheirBodyIsRead) {
    // Each request's body never ends (or never starts): the answer can only come from what the
    // head says, and the connection ends after it.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(served_->port()) + "\r\n";
    const std::string token = "Authorization: Bearer " + served_->token() + "\r\n";
    // A first chunk of 100 bytes with no zero chunk after it, so this body stays unfinished.
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n" + chunk(std::string(100, 'x'));
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // Again the order of the checks shows: the foreign host is refused with 403 although its token
    // is right. In the last row the client waits for leave to send; an interim "100 Continue"
    // would be read as the first response and fail the case.
    const std::vector<Case> cases = {
        {"a chunked body without the token", "POST /api/call HTTP/1.1\r\n" + host + chunked, 401},
        {"a chunked body with a wrong token",
         "POST /api/call HTTP/1.1\r\n" + host + "Authorization: Bearer nope\r\n" + chunked, 401},
        {"a chunked body from a foreign host",
         "POST /api/call HTTP/1.1\r\nHost: evil.example\r\n" + token + chunked, 403},
        {"a body said to be larger than a call may be",
         "POST /api/call HTTP/1.1\r\n" + host + token + "Content-Length: 5000000000\r\n\r\n{", 413},
        {"a length that is no number",
         "POST /api/call HTTP/1.1\r\n" + host + token + "Content-Length: 12x\r\n\r\n{", 400},
        {"a call without a length", "POST /api/call HTTP/1.1\r\n" + host + token + "\r\n{", 411},
        {"a chunked body elsewhere", "POST /upload HTTP/1.1\r\n" + host + token + chunked, 404},
        {"a body on a page request", "GET / HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\nx",
         400},
        {"a client that asks before it sends its body, without the token",
         "POST /api/call HTTP/1.1\r\n" + host +
             "Expect: 100-continue\r\nContent-Length: 1000\r\n\r\n",
         401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Raw raw(served_->port());
        ASSERT_TRUE(raw.send(c.request));
        auto r = raw.response();
        EXPECT_EQ(r.status, c.status) << r.head;
        json b = json::parse(r.body, nullptr, false);
        EXPECT_TRUE(b.is_object() && b["error"].is_string()) << r.body;
        // The rest of the body is still unread when the answer goes out. On a connection kept open
        // those bytes would be taken for the next request, so it has to end here.
        EXPECT_NE(r.head.find("Connection: close"), std::string::npos) << r.head;
        EXPECT_TRUE(raw.closedByServer());
    }
}

TEST_F(Serve, EveryBodyIsCappedChunkedOrCompressed) {
    const std::string head =
        "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served_->port()) +
        "\r\nAuthorization: Bearer " + served_->token() + "\r\nContent-Type: application/json\r\n";
    // The closing brace is left out, so blanks can follow as part of the same JSON text; a last
    // chunk with "}" completes the call.
    const std::string call = R"({"name":"main.App.Version","args":[])";
    const std::string pad(1 << 20, ' ');  // a MiB of blanks between JSON tokens
    // Its Content-Length is the small compressed size, so the length in the head gives no reason
    // to refuse it. Only what it inflates to goes over the limit.
    const std::string bomb = gzipOfZeros(64u << 20);
    struct Case {
        const char* what;
        std::string head;
        std::vector<std::string> body;  // sent piece by piece until the server stops reading
        int status;
    };
    // The data comes to 36 bytes of call, 3 MiB of blanks, 1 MiB less 1024 bytes, and the brace:
    // 4,193,317 bytes, 987 short of 4 MiB.
    std::vector<std::string> justUnder = {
        chunk(call), chunk(pad), chunk(pad), chunk(pad), chunk(pad.substr(0, pad.size() - 1024)),
        chunk("}"),  "0\r\n\r\n"};
    // Eight chunks of a MiB, twice the limit, so the answer is due long before the last chunk.
    std::vector<std::string> over = {chunk(call)};
    for (int i = 0; i < 8; ++i) over.push_back(chunk(pad));
    over.push_back("0\r\n\r\n");
    const std::vector<Case> cases = {
        {"a chunked call just under 4 MiB", head + "Transfer-Encoding: chunked\r\n\r\n", justUnder,
         200},
        {"a chunked call beyond 4 MiB", head + "Transfer-Encoding: chunked\r\n\r\n", over, 413},
        {"a few kilobytes that inflate to 64 MiB",
         head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
             "\r\n\r\n",
         {bomb},
         413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Raw raw(served_->port());
        // Sending runs beside reading because the server may answer and close in the middle of the
        // body; `send()` then returns false and the thread ends. The two threads do not clash:
        // sending uses only the descriptor, while `in_` belongs to the reading side.
        std::thread sender([&] {
            if (!raw.send(c.head)) return;
            for (const auto& piece : c.body)
                if (!raw.send(piece)) return;
        });
        auto r = raw.response();
        // Joined before the row ends, as the thread refers to both `raw` and `c`.
        sender.join();
        EXPECT_EQ(r.status, c.status) << r.head << r.body;
        if (c.status == 200) {
            EXPECT_EQ(json::parse(r.body, nullptr, false), json({{"result", 0}}));
        }
    }
    // Still serving.
    auto after = served_->call("main.App.Version", json::array());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST(ServeLimits, EventStreamsAreBoundedAndAClosedOneFreesItsPlace) {
    Served served;
    const std::string open = "GET /api/events?token=" + served.token() +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port()) +
                             "\r\n\r\n";
    // The number of streams the server allows: these 16 are taken and the next one is refused.
    constexpr std::size_t kStreams = 16;
    std::vector<std::unique_ptr<Raw>> streams;
    for (std::size_t i = 0; i < kStreams; ++i) {
        streams.push_back(std::make_unique<Raw>(served.port()));
        ASSERT_TRUE(streams.back()->send(open));
        // Waits until the server has really begun this stream. If the requests were just sent off,
        // the extra one could arrive before all places were taken.
        ASSERT_TRUE(streams.back()->readUntil("retry: 2000")) << "stream " << i;
    }
    Raw refused(served.port());
    ASSERT_TRUE(refused.send(open));
    auto r = refused.response();
    EXPECT_EQ(r.status, 503) << r.head;
    EXPECT_NE(r.body.find("event streams"), std::string::npos) << r.body;

    // Calls are answered with every stream open.
    auto call = served.call("main.App.Version", json::array());
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 200);

    // A tab that goes away gives its place back without waiting for the next ping.
    streams.front().reset();
    bool reopened = false;
    auto until = std::chrono::steady_clock::now() + 60s;
    // The server needs a moment to notice the closed stream, so 503 is a proper answer until then;
    // any other status fails the test at once.
    while (!reopened && std::chrono::steady_clock::now() < until) {
        Raw again(served.port());
        ASSERT_TRUE(again.send(open));
        // For an accepted stream this returns with the head, since the answer is chunked, and does
        // not wait for events.
        auto answer = again.response();
        if (answer.status == 200) {
            reopened = true;
            streams.front() = std::make_unique<Raw>(served.port());
        } else {
            ASSERT_EQ(answer.status, 503);
            std::this_thread::sleep_for(100ms);  // ask again, as a reconnecting page would
        }
    }
    EXPECT_TRUE(reopened);
}

TEST(ServeLimits, ClientsThatTrickleAreCutOffAndCallsAreAnswered) {
    Served served;
    // More connections than the server has threads, each with half a request head and then
    // silence, as a client sending a byte now and then would hold them.
    constexpr int kSlow = 140;
    const std::string half =
        "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port()) +
        "\r\nX-Slow: ";
    // The connections have to stay open in this list: destroying one would end it from this side
    // and free what it holds.
    std::vector<std::unique_ptr<Raw>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<Raw>(served.port()));
        ASSERT_TRUE(slow.back()->send(half));
    }
    auto client = served.client();
    // Longer than the usual ten seconds, as the call may have to wait until the server cuts off
    // some of the slow connections.
    client.set_read_timeout(120, 0);
    auto r = client.Post("/api/call", {{"Authorization", "Bearer " + served.token()}},
                         R"({"name":"main.App.Version","args":[]})", "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
    int cut = 0;
    // Each true adds one, so the sum is the number of connections the server itself ended.
    for (auto& s : slow) cut += s->closedByServer(120s);
    EXPECT_EQ(cut, kSlow);
}

TEST(ServeLimits, IdleKeptAliveConnectionsHoldNoThreadAndStayOpen) {
    Served served;
    const std::string body = R"({"name":"main.App.Version","args":[]})";
    const std::string request =
        "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port()) +
        "\r\nAuthorization: Bearer " + served.token() +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // More kept-alive connections than threads: each asks once and then keeps quiet. Waiting for
    // their next request they hold no thread, so each is served and kept.
    constexpr int kConnections = 140;
    // Every connection is kept, so by the end of the first round all 140 are open at once.
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < kConnections; ++i) {
        idle.push_back(std::make_unique<Raw>(served.port()));
        ASSERT_TRUE(idle.back()->send(request));
        auto r = idle.back()->response();
        // ASSERT, not EXPECT: if the server ran out of threads, each further connection could cost
        // the full wait for a response.
        ASSERT_EQ(r.status, 200) << "connection " << i;
    }
    // The second round uses the same connections, so it fails if the server closed even one of
    // them while it was quiet.
    for (int i = 0; i < kConnections; ++i) {
        ASSERT_TRUE(idle[i]->send(request));
        auto r = idle[i]->response();
        ASSERT_EQ(r.status, 200) << "connection " << i << " again";
    }
}

TEST(ServeLimits, ARequestHeadHasADeadline) {
    Served served;
    // One header line every half second, for longer than a head may take.
    Raw slow(served.port());
    ASSERT_TRUE(
        slow.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port()) + "\r\n"));
    // 40 lines at half a second each make 20 seconds of steady sending. The blank line that would
    // complete the head is not among them.
    constexpr int kLines = 40;
    std::atomic<int> sent{0};
    std::atomic<bool> answered{false};
    std::thread trickle([&] {
        // Ends early once the answer is in; a failed send ends it as well, since the server may
        // close before `answered` is set.
        for (int i = 0; i < kLines && !answered; ++i) {
            std::this_thread::sleep_for(500ms);
            if (!slow.send("X-Line-" + std::to_string(i) + ": x\r\n")) break;
            ++sent;
        }
    });
    auto r = slow.response(60s);
    answered = true;
    // Has to come before `sent` is judged and before `slow` goes out of scope, as the thread uses
    // both.
    trickle.join();
    EXPECT_EQ(r.status, 408) << r.head;
    // Fewer lines than planned means that the answer came while the client was still sending, so
    // what ran out was the time for the whole head and not a wait for the next line.
    EXPECT_LT(sent.load(), kLines) << "the head was taken as long as it kept coming";
    EXPECT_TRUE(slow.closedByServer(10s));
}

TEST(ServeLimits, UnauthenticatedConnectionsAreCappedOldestFirst) {
    Served served;
    const std::string half =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port()) + "\r\nX-Slow: ";
    // Taken from the server's own header, so the test follows when the cap is changed.
    constexpr std::size_t kCap = quorvel::bridge::kMaxUnauthenticatedConnections;
    constexpr std::size_t kOver = 20;
    std::vector<std::unique_ptr<Raw>> slow;
    // Opened one after the other, so a lower index means an older connection. Each one beyond the
    // cap pushes out the oldest, which makes the first 20 the ones dropped.
    for (std::size_t i = 0; i < kCap + kOver; ++i) {
        slow.push_back(std::make_unique<Raw>(served.port()));
        ASSERT_TRUE(slow.back()->send(half));
    }
    // The oldest are told that they were dropped.
    for (std::size_t i = 0; i < kOver; ++i) {
        auto r = slow[i]->response(60s);
        EXPECT_EQ(r.status, 503) << "connection " << i << ": " << r.head;
        EXPECT_NE(r.body.find("too many"), std::string::npos) << r.body;
    }
    // A call still gets through. Its connection, too, is one without a token until its head
    // is read, so it may push out one more of the oldest.
    auto call = served.call("main.App.Version", json::array());
    ASSERT_TRUE(call) << httplib::to_string(call.error());
    EXPECT_EQ(call->status, 200);
    // Either answer is right for this one: 503 if the call's connection pushed it out, 408 if it
    // stayed until its deadline.
    auto next = slow[kOver]->response(60s);
    EXPECT_TRUE(next.status == 503 || next.status == 408) << next.head;
    // The others are cut off only at their head's deadline.
    for (std::size_t i = kOver + 1; i < slow.size(); ++i) {
        auto r = slow[i]->response(60s);
        // 408 and not 503 shows that no more connections were dropped than the cap called for.
        EXPECT_EQ(r.status, 408) << "connection " << i << ": " << r.head;
    }
}

// A repeated Host header is refused with 400 in either order and even when both name this server.
// It is the repetition that counts, not the 403 question of whether the name is allowed.
TEST(ServeHost, TwoHostHeadersAreRefused) {
    Served served;
    const std::string ours = "Host: 127.0.0.1:" + std::to_string(served.port()) + "\r\n";
    const std::string theirs = "Host: evil.example\r\n";
    const std::string body = R"({"name":"main.App.Version","args":[]})";
    const std::string call = "POST /api/call HTTP/1.1\r\nAuthorization: Bearer " + served.token() +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    struct Case {
        const char* what;
        std::string request;
    };
    for (const Case& c : std::vector<Case>{
             {"ours first", "GET / HTTP/1.1\r\n" + ours + theirs + "\r\n"},
             {"theirs first", "GET / HTTP/1.1\r\n" + theirs + ours + "\r\n"},
             {"ours twice, with a call", call + ours + ours + "\r\n" + body},
         }) {
        SCOPED_TRACE(c.what);
        Raw raw(served.port());
        ASSERT_TRUE(raw.send(c.request));
        auto r = raw.response();
        EXPECT_EQ(r.status, 400) << r.head;
        // The text has to name the header, which tells this 400 from those for a bad length or a
        // bad call.
        EXPECT_NE(r.body.find("Host"), std::string::npos) << r.body;
    }
}

TEST(ServeKeepAlive, AcceptedConnectionsSendWithoutDelay) {
    // Checked on the server's own socket: the server runs in this process.
    quorvel::bridge::MethodTable table;
    table.add("main.App.Version", [](const json&) -> quorvel::Result<json> { return json(0); });
    quorvel::bridge::HttpServer server(table, {}, "t");
    auto port = server.bind({"127.0.0.1", 0});
    ASSERT_TRUE(port) << port.error().text;
    // `run()` serves until `stop()` is called, so it needs a thread of its own.
    std::thread running([&] { server.run(); });

    Raw raw(*port);
    const std::string body = R"({"name":"main.App.Version"})";
    const std::string request =
        "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*port) +
        "\r\nAuthorization: Bearer t\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    // Three requests on one connection, which the server must keep open: its accepted socket has
    // to exist still when the descriptors are searched below.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(raw.send(request));
        auto r = raw.response();
        EXPECT_EQ(r.status, 200) << r.head;
        EXPECT_EQ(r.body, R"({"result":0})");
    }
    // This client's own port, chosen by the system at connect, is what identifies the other end of
    // the connection.
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ::getsockname(raw.fd(), reinterpret_cast<sockaddr*>(&mine), &len);

    // The accepted socket: ours at the server's port, its peer at this client's port.
    int nodelay = -1;
    // Lists the descriptors of this process, which holds both the client's and the server's
    // sockets.
    DIR* fds = ::opendir("/proc/self/fd");
    ASSERT_NE(fds, nullptr);
    while (dirent* e = ::readdir(fds)) {
        int fd = std::atoi(e->d_name);
        struct stat st {};
        // Passes over this client's own end, and everything that is no socket. The entries "." and
        // ".." turn into 0 by atoi and are judged like any other descriptor.
        if (fd == raw.fd() || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t l1 = sizeof local;
        socklen_t l2 = sizeof peer;
        // getpeername fails on a listening socket, which sorts out the one the server accepts
        // from.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l1) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &l2) != 0)
            continue;
        // Local port equal to the server's and peer port equal to ours: together they fit just the
        // accepted end of this connection.
        if (local.sin_family != AF_INET || ntohs(local.sin_port) != *port ||
            peer.sin_port != mine.sin_port)
            continue;
        socklen_t ol = sizeof nodelay;
        ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &ol);
    }
    ::closedir(fds);
    // The starting value of -1 remains if no descriptor matched, so a search that finds nothing
    // fails too.
    EXPECT_EQ(nodelay, 1) << "no accepted socket found, or TCP_NODELAY is off";

    // In this order: `run()` has to be told to end before its thread can be joined.
    server.stop();
    running.join();
}

TEST(ServeBusy, ADeadControllersBacklogIsAnsweredBusyAndOthersAreServed) {
    Served served;
    // A controller that never answers, polled far faster than its exchanges end, and a live one.
    quorvel::test::Peer dead([](const quorvel::framex::FrameModel&) { return std::nullopt; });
    qt::Sim live;
    // Uses EXPECT because ASSERT returns without a value, which a lambda that returns the id
    // cannot do.
    auto add = [&](const std::string& address) {
        auto r = served.call("operation.Operation.Add",
                             json::array({json(qt::udpController("c", address))}));
        EXPECT_TRUE(r && r->status == 200);
        return body(r)["result"]["id"];
    };
    json deadId = add(dead.address());
    json liveId = add(live.address());

    constexpr int kPolls = 30;
    // With 30 calls at once, 9 find a place and the other 21 must be told "busy".
    constexpr int kPlaces = 9;  // running (one) and waiting calls a controller may have
    std::mutex m;
    std::condition_variable cv;
    int answered = 0;
    int busy = 0;
    std::vector<std::thread> polls;
    for (int i = 0; i < kPolls; ++i)
        polls.emplace_back([&] {
            auto client = served.client();
            // A call that got a place waits for the dead controller's exchanges ahead of it, so
            // the usual ten seconds may not be enough.
            client.set_read_timeout(120, 0);
            auto r = client.Post(
                "/api/call", {{"Authorization", "Bearer " + served.token()}},
                json{{"name", "operation.Operation.RunModel_4590"}, {"args", json::array({deadId})}}
                    .dump(),
                "application/json");
            std::lock_guard lock(m);
            ++answered;
            // "Busy" is a failed call like any other: status 200 with the reason in "error". The
            // calls holding a place end in some other way and count only as answered.
            if (r && r->status == 200 && body(r) == json({{"error", "busy"}})) ++busy;
            cv.notify_all();
        });
    {
        std::unique_lock lock(m);
        // Once 21 calls have been turned away, the remaining ones are those that hold the dead
        // controller's places, so its backlog is full when the live one is asked.
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return busy >= kPolls - kPlaces; }));
    }
    auto other = served.call("operation.Operation.RunModel_4590", json::array({liveId}));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    EXPECT_TRUE(body(other).contains("result")) << other->body;
    {
        std::lock_guard lock(m);
        // Some of the nine must still be open now. If all 30 were answered, the live call might
        // simply have come after the backlog was worked off.
        EXPECT_LT(answered, kPolls) << "the live controller waited for the dead one's backlog";
    }
    // Deletes the controller while calls to it may still be waiting; this has to succeed, and each
    // of those calls still has to get its answer, or the joins below would hang until the client's
    // timeout.
    auto removed = served.call("operation.Operation.Delete", json::array({deadId}));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 200);
    for (auto& t : polls) t.join();
    // Checked again after all calls have ended: not one of the nine that had a place was turned
    // away later.
    EXPECT_EQ(busy, kPolls - kPlaces);
}

TEST(ServeAddress, IsHostAndPortOrAPortAlone) {
    struct Good {
        const char* text;
        const char* host;
        int port;
    };
    // A port alone, with or without its colon, means loopback. The brackets of an IPv6 address are
    // taken off, and port 0 is allowed, which lets the system choose one.
    for (const Good& g : std::vector<Good>{{"4000", "127.0.0.1", 4000},
                                           {"0", "127.0.0.1", 0},
                                           {":5000", "127.0.0.1", 5000},
                                           {"0.0.0.0:8080", "0.0.0.0", 8080},
                                           {"localhost:65535", "localhost", 65535},
                                           {"[::1]:0", "::1", 0}}) {
        auto at = quorvel::bridge::parseEndpoint(g.text);
        ASSERT_TRUE(at) << g.text;
        EXPECT_EQ(at->host, g.host) << g.text;
        EXPECT_EQ(at->port, g.port) << g.text;
    }
    // 65536 is one above the highest port. An IPv6 address without brackets is refused, because
    // its last colon cannot be told from the one before a port.
    for (const char* bad : {"", "x", "65536", "-1", "12a", "host:", "1:2:3", "::1:4000", "[::1]",
                            "[::1]4000", "[]:4000", "123456"})
        EXPECT_FALSE(quorvel::bridge::parseEndpoint(bad)) << bad;
}

TEST(ServeHost, OnlyThisServerAtItsPort) {
    const std::vector<std::string> allowed = {"localhost", "127.0.0.1", "::1"};
    // The name is compared without regard to case, one final dot is accepted, and an IPv6 address
    // must stand in brackets.
    for (const char* ok :
         {"localhost:4000", "LocalHost:4000", "localhost.:4000", "127.0.0.1:4000", "[::1]:4000"})
        EXPECT_TRUE(quorvel::bridge::hostAllowed(ok, allowed, 4000)) << ok;
    // The whole name and the whole port have to match: an allowed name that merely begins a longer
    // one is refused, and so is a port with something after it. "localhost" alone fails because a
    // port left out does not mean 4000.
    for (const char* no : {"localhost", "evil.example:4000", "127.0.0.1:4001", "::1:4000",
                           "127.0.0.1.evil.example:4000", "localhost:4000x", "", ":4000", "[::1",
                           "localhost:04000x"})
        EXPECT_FALSE(quorvel::bridge::hostAllowed(no, allowed, 4000)) << no;
    // Port 80 may go unwritten.
    EXPECT_TRUE(quorvel::bridge::hostAllowed("localhost", allowed, 80));
}

TEST(ServeToken, ComparesWholeTokensOnly) {
    using quorvel::bridge::sameToken;
    EXPECT_TRUE(sameToken("0123abcd", "0123abcd"));
    EXPECT_FALSE(sameToken("0123abce", "0123abcd"));
    // A token that is merely the beginning of the right one, or that goes on after it, must fail
    // as well.
    EXPECT_FALSE(sameToken("0123abc", "0123abcd"));
    EXPECT_FALSE(sameToken("0123abcd0", "0123abcd"));
    EXPECT_FALSE(sameToken("", "0123abcd"));
    // The explicit length of 9 takes the zero byte into the view. A comparison that stops at the
    // first zero byte, as C strings do, would call these two equal.
    EXPECT_FALSE(sameToken(std::string_view("0123abcd\0", 9), "0123abcd"));
}

TEST(ServeToken, IsFreshEachRunUnlessTheEnvironmentSetsIt) {
    Served one;
    Served two;
    // At least 32 lower-case hex digits when the program makes up its own token.
    EXPECT_TRUE(std::regex_match(one.token(), std::regex("[0-9a-f]{32,}"))) << one.token();
    EXPECT_NE(one.token(), two.token());

    Served fixed("fixed-token");
    EXPECT_EQ(fixed.token(), "fixed-token");
    auto r = fixed.call("main.App.Version", json::array());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST(ServeStop, SigtermEndsItLikeClosingTheWindow) {
    Served s;
    int status = s.stop();
    // WIFEXITED is true only for a process that exited by itself. Without a handler SIGTERM would
    // kill it, and this would be false.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read after `stop()`, which has joined the reader, so the last lines before the exit are
    // included.
    std::string out = s.output();
    EXPECT_NE(out.find("INFO "), std::string::npos) << out;
    EXPECT_NE(out.find(" ::  app runing...\n"), std::string::npos) << out;
    // One address line on standard output, and the token never in the log file.
    auto first = out.find("serving http://");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("serving http://", first + 1), std::string::npos);
    // The log lies beside the program, not in the temporary working directory.
    std::ifstream log(qt::binPath("log/quorvel.log"));
    // The extra parentheses around the first argument are needed: without them the line would
    // declare a function.
    std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logged.find(s.token()), std::string::npos);
}

}  // namespace
