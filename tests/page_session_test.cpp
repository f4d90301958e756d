// The served pages as a program that ends when they have gone: what the server reports of the
// pages connected (real event streams over loopback, on every system), the rule that reads it, and
// the session that ends the server by itself once the last page has left.
#include "bridge/page_session.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/method_table.hpp"

namespace {

using namespace std::chrono_literals;
using quorvel::bridge::HttpServer;
using quorvel::bridge::PageConnections;
using quorvel::bridge::PageWatch;

constexpr const char* kToken = "page-session-token";

// One page's event stream, open until it is destroyed (the tab closed).
class Page {
  public:
    explicit Page(int port) : client_("127.0.0.1", port) {
        // A stream is silent between its pings: the client must not give up on it meanwhile.
        client_.set_read_timeout(300, 0);
        std::promise<bool> began;
        auto beginning = began.get_future();
        reader_ = std::thread([this, began = std::move(began)]() mutable {
            bool told = false;
            client_.Get(std::string("/api/events?token=") + kToken, [&](const char* data,
                                                                        std::size_t n) {
                if (!told && std::string_view(data, n).find("retry: 2000") != std::string::npos) {
                    told = true;
                    began.set_value(true);
                }
                return true;
            });
            if (!told) began.set_value(false);
        });
        if (beginning.wait_for(30s) != std::future_status::ready || !beginning.get()) {
            client_.stop();
            reader_.join();
            throw std::runtime_error("no event stream");
        }
    }
    ~Page() {
        client_.stop();
        reader_.join();
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

  private:
    httplib::Client client_;
    std::thread reader_;
};

struct Served {
    Served() : server(table, {}, kToken) {
        auto bound = server.bind({"127.0.0.1", 0});
        if (!bound) throw std::runtime_error(bound.error().text);
        port = *bound;
    }
    quorvel::bridge::MethodTable table;
    HttpServer server;
    int port = 0;
};

// Waits until `done` holds, up to a minute; whether it did.
template <class F>
bool eventually(F done) {
    auto until = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(PageWatch, GoneOnlyAGraceAfterTheLastPageAndNeverBeforeTheFirst) {
    const auto t0 = PageWatch::Clock::time_point{} + 1h;
    struct Note {
        std::chrono::milliseconds at;
        PageConnections seen;
    };
    struct Case {
        const char* what;
        std::vector<Note> notes;
        std::chrono::milliseconds asked;
        bool gone;
    };
    const Case cases[] = {
        {"no page yet, however long", {{0ms, {0, 0}}, {3600s, {0, 0}}}, 7200s, false},
        {"a page open", {{0ms, {1, 1}}, {60s, {1, 1}}}, 120s, false},
        // Its grace runs from when it was seen gone.
        {"the page left, within the grace", {{0ms, {1, 1}}, {5s, {0, 1}}}, 14s, false},
        {"the page left a grace ago", {{0ms, {1, 1}}, {5s, {0, 1}}}, 15s, true},
        {"a visit between two notes counts", {{0ms, {0, 0}}, {20s, {0, 1}}}, 29s, false},
        {"... and is gone a grace later", {{0ms, {0, 0}}, {20s, {0, 1}}}, 30s, true},
        {"a page that came back", {{0ms, {1, 1}}, {5s, {0, 1}}, {9s, {1, 2}}}, 18s, false},
        {"... and left again", {{0ms, {1, 1}}, {9s, {1, 2}}, {12s, {0, 2}}}, 22s, true},
    };
    for (const auto& c : cases) {
        PageWatch watch(10s);
        for (const auto& n : c.notes) watch.note(n.seen, t0 + n.at);
        EXPECT_EQ(watch.gone(t0 + c.asked), c.gone) << c.what;
    }
}

TEST(PageSession, TheServerCountsThePagesConnected) {
    Served s;
    std::thread serving([&] { (void)s.server.run(); });
    EXPECT_EQ(s.server.pageConnections().open, 0u);
    {
        Page a(s.port);
        Page b(s.port);
        auto seen = s.server.pageConnections();
        EXPECT_EQ(seen.open, 2u);
        EXPECT_EQ(seen.opened, 2u);
    }
    // A closed tab is noticed by its stream, which then ends.
    EXPECT_TRUE(eventually([&] { return s.server.pageConnections().open == 0; }));
    EXPECT_EQ(s.server.pageConnections().opened, 2u);
    s.server.stop();
    serving.join();
}

TEST(PageSession, EndsByItselfOnceTheLastPageHasGone) {
    Served s;
    std::promise<void> pageOpen;
    std::promise<void> closeIt;
    std::thread browser;
    auto session = std::async(std::launch::async, [&] {
        return quorvel::bridge::servePagesWhileOpen(s.server, 300ms, [&]() -> quorvel::Status {
            // As a browser would: the page comes a moment after it was asked for.
            browser = std::thread([&, wait = closeIt.get_future()] {
                Page page(s.port);
                pageOpen.set_value();
                wait.wait();
            });
            return {};
        });
    });
    pageOpen.get_future().wait();
    // With the page open the session goes on, many graces long.
    EXPECT_EQ(session.wait_for(3s), std::future_status::timeout);
    closeIt.set_value();
    browser.join();
    ASSERT_EQ(session.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(session.get());
    // The server has stopped: nobody is served any more.
    EXPECT_THROW(Page late(s.port), std::runtime_error);
}

TEST(PageSession, AWindowThatCannotOpenEndsItWithTheError) {
    Served s;
    auto ran = quorvel::bridge::servePagesWhileOpen(
        s.server, 10s, [] { return quorvel::fail("no browser to open the pages with"); });
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().text, "no browser to open the pages with");
}

}  // namespace
