// Browser mode as a browser meets it: the real `quorvel --serve 127.0.0.1:0` process in a
// temporary working directory, spoken to over HTTP, with real simulated controllers behind it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    explicit Served(std::optional<std::string> token = std::nullopt) {
        int out[2];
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
            std::_Exit(127);
        }
        ::close(out[1]);
        reader_ = std::thread([this, fd = out[0]] {
            FILE* f = ::fdopen(fd, "r");
            char line[4096];
            while (std::fgets(line, sizeof line, f)) {
                std::lock_guard lock(mu_);
                lines_.emplace_back(line);
                cv_.notify_all();
            }
            std::fclose(f);
            std::lock_guard lock(mu_);
            closed_ = true;
            cv_.notify_all();
        });
        static const std::regex serving(R"(^serving http://127\.0\.0\.1:(\d+)/#token=(\S+)\n$)");
        std::unique_lock lock(mu_);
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
            lock.unlock();
            stop();
            throw std::runtime_error("quorvel --serve did not print its address");
        }
    }

    ~Served() { stop(); }

    // SIGTERM, as scripts/run stops it; the exit status.
    int stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        if (reader_.joinable()) reader_.join();
        return status_;
    }

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string output() {
        std::lock_guard lock(mu_);
        std::string all;
        for (const auto& l : lines_) all += l;
        return all;
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        return c;
    }

    // POST /api/call with the right token.
    httplib::Result call(const std::string& name, const json& args) const {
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
    return json::parse(r->body, nullptr, false);
}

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

struct Case {
    const char* what;
    const char* method;  // "GET" or "POST"
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
};

TEST_F(Serve, RequestsAreCheckedInOrderHostTokenCall) {
    const std::string port = std::to_string(served_->port());
    const std::string good = "Bearer " + served_->token();
    const std::string version = R"({"name":"main.App.Version","args":[]})";
    std::string sameLength = served_->token();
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
        if (c.path.starts_with("/api/")) {
            json b = body(r);
            if (c.status == 200) {
                EXPECT_EQ(b, json({{"result", 0}}));
            } else {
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
    auto added =
        served_->call("operation.Operation.Add",
                      {{{"name", "refusing"}, {"model", 3}, {"ip", "127.0.0.1"}, {"port", port}}});
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    auto id = body(added)["result"]["id"];

    auto r = served_->call("operation.Operation.RunModel_4590", json::array({id}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    json b = body(r);
    ASSERT_TRUE(b.is_object()) << r->body;
    EXPECT_FALSE(b.contains("result")) << r->body;
    EXPECT_TRUE(b["error"].is_string() && !b["error"].get<std::string>().empty()) << r->body;

    served_->call("operation.Operation.Delete", json::array({id}));
}

TEST_F(Serve, ServesThePagesAndTheirRoutes) {
    auto client = served_->client();
    auto index = client.Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(index->body.find("<div id=\"app\"></div>"), std::string::npos);

    // A reload on any screen shows the pages again.
    for (const char* route : {"/search", "/4590_plan", "/config4590"}) {
        auto r = client.Get(route);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << route;
        EXPECT_EQ(r->body, index->body) << route;
    }

    // Every script and style sheet the index names is there, with the type a module needs.
    std::regex asset(R"re((?:src|href)="(/assets/[^"]+\.(js|css))")re");
    int found = 0;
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
    EXPECT_GT(found, 0) << index->body;
}

// Reads an event stream until `until` is in it or the time is up; the text read.
std::string readEvents(const Served& s, const std::string& token, const std::string& until,
                       std::chrono::milliseconds limit, std::promise<void>* opened = nullptr) {
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto client = s.client();
    client.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(limit).count() + 1, 0);
    bool told = false;
    client.Get(("/api/events?token=" + token).c_str(), [&](const char* data, size_t n) {
        seen.append(data, n);
        if (opened && !told) {
            told = true;
            opened->set_value();
        }
        return seen.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline;
    });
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
    auto events = std::async(std::launch::async, [&] {
        return readEvents(served, served.token(), "event: online\ndata: 1\n\n", 10s, &opened);
    });
    ASSERT_EQ(isOpen.wait_for(5s), std::future_status::ready);

    auto added =
        served.call("operation.Operation.Add",
                    {{{"name", "crossing"}, {"model", 3}, {"ip", "127.0.0.1"}, {"port", port}}});
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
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
        client.set_read_timeout(16, 0);
        bool told = false;
        client.Get(("/api/events?token=" + served.token()).c_str(),
                   [&](const char* data, size_t n) {
                       seen.append(data, n);
                       if (!told) {
                           told = true;
                           opened.set_value();
                       }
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
        ids.push_back(body(added)["result"]["id"]);
    }
    events.get();
    // The heartbeat's first beat may still hold a controller for one reply.
    std::this_thread::sleep_for(kDelay + 200ms);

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
    EXPECT_GE(took, kDelay);
    EXPECT_LT(took, kDelay * 7 / 4) << "the calls waited for each other";

    for (const auto& id : ids) served.call("operation.Operation.Delete", json::array({id}));
}

TEST(ServeAddress, IsHostAndPortOrAPortAlone) {
    struct Good {
        const char* text;
        const char* host;
        int port;
    };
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
    for (const char* bad : {"", "x", "65536", "-1", "12a", "host:", "1:2:3", "::1:4000", "[::1]",
                            "[::1]4000", "[]:4000", "123456"})
        EXPECT_FALSE(quorvel::bridge::parseEndpoint(bad)) << bad;
}

TEST(ServeHost, OnlyThisServerAtItsPort) {
    const std::vector<std::string> allowed = {"localhost", "127.0.0.1", "::1"};
    for (const char* ok :
         {"localhost:4000", "LocalHost:4000", "localhost.:4000", "127.0.0.1:4000", "[::1]:4000"})
        EXPECT_TRUE(quorvel::bridge::hostAllowed(ok, allowed, 4000)) << ok;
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
    EXPECT_FALSE(sameToken("0123abc", "0123abcd"));
    EXPECT_FALSE(sameToken("0123abcd0", "0123abcd"));
    EXPECT_FALSE(sameToken("", "0123abcd"));
    EXPECT_FALSE(sameToken(std::string_view("0123abcd\0", 9), "0123abcd"));
}

TEST(ServeToken, IsFreshEachRunUnlessTheEnvironmentSetsIt) {
    Served one;
    Served two;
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
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string out = s.output();
    EXPECT_NE(out.find("INFO "), std::string::npos) << out;
    EXPECT_NE(out.find(" ::  app runing...\n"), std::string::npos) << out;
    // One address line on standard output, and the token never in the log file.
    auto first = out.find("serving http://");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("serving http://", first + 1), std::string::npos);
    std::ifstream log(qt::binPath("log/quorvel.log"));
    std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logged.find(s.token()), std::string::npos);
}

}  // namespace
