#include "app/serve.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/start_line.hpp"
#include "platform/stop_signal.hpp"

namespace quorvel::app {

Status runServe(const bridge::MethodTable& table, std::span<const pages::PageFile> pages,
                const bridge::Endpoint& at,
                const std::function<void(std::shared_ptr<operation::EventSink>)>& startup) {
    // A stop request (SIGINT, SIGTERM; Ctrl+C on Windows) ends the server as closing ends the
    // window.
    if (auto caught = platform::catchStopRequests(); !caught) return caught;
    auto token = bridge::serveToken();
    if (!token) return std::unexpected(token.error());
    // Shared with the stopper, which may still hold it when this returns.
    auto server = std::make_shared<bridge::HttpServer>(table, pages, *token);
    if (auto port = server->bind(at); !port) return std::unexpected(port.error());
    startup(server->events());

    // The one line the user (and the tests) read. Printed, not logged: the token stays out of
    // the log file.
    std::printf("serving %s\n", server->url().c_str());
    std::fflush(stdout);
    const std::string url = server->url();
    SPDLOG_INFO("{}", startLine("browser mode, pages served at " + url.substr(0, url.find('#')) +
                                " (open the address printed on standard output: it carries the "
                                "access token)"));

    auto running = std::make_shared<std::atomic<bool>>(true);
    std::thread([server, running] {
        platform::waitForStop();
        // A stop that comes before the server listens is lost, so it is repeated until run()
        // has returned.
        while (running->load()) {
            server->stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }).detach();

    Status ran = server->run();
    running->store(false);
    return ran;
}

}  // namespace quorvel::app
