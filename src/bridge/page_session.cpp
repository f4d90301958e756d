#include "bridge/page_session.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvel::bridge {

using namespace std::chrono_literals;

Status servePagesWhileOpen(HttpServer& server, std::chrono::milliseconds grace,
                           const std::function<Status()>& open) {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Status> ran;
    std::thread serving([&] {
        Status r = server.run();
        std::lock_guard lock(mu);
        ran = std::move(r);
        cv.notify_all();
    });
    // A stop that comes before the server listens is lost, so it is repeated until run() has
    // returned.
    auto finish = [&](Status why) {
        std::unique_lock lock(mu);
        do server.stop();
        while (!cv.wait_for(lock, 50ms, [&] { return ran.has_value(); }));
        lock.unlock();
        serving.join();
        return why;
    };

    // The listening socket is bound already, so a browser that comes before run() listens
    // waits in the backlog.
    if (Status opened = open(); !opened) return finish(opened);

    // How often the streams are looked at: a small part of the grace, so the program ends soon
    // after it, and no busy loop when the grace is short.
    const auto every = std::clamp<std::chrono::milliseconds>(grace / 20, 10ms, 500ms);
    PageWatch watch(grace);
    std::unique_lock lock(mu);
    for (;;) {
        if (cv.wait_for(lock, every, [&] { return ran.has_value(); })) {
            // The server ended on its own: that is its error, or a stop from elsewhere.
            Status r = *ran;
            lock.unlock();
            serving.join();
            return r;
        }
        auto now = PageWatch::Clock::now();
        watch.note(server.pageConnections(), now);
        if (watch.gone(now)) break;
    }
    lock.unlock();
    return finish({});
}

}  // namespace quorvel::bridge
