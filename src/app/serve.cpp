#include "app/serve.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/start_line.hpp"

namespace quorvel::app {

namespace {

// SIGINT and SIGTERM end the server as closing ends the window. Libraries start threads of
// their own before main, so the signals cannot be kept for one thread by masking: the handler
// only writes a byte that the stopper thread waits for.
int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    int saved = errno;
    char c = 1;
    [[maybe_unused]] auto n = ::write(stopPipe[1], &c, 1);
    errno = saved;
}

Status catchStopSignals() {
    if (::pipe2(stopPipe, O_CLOEXEC) != 0)
        return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a browser that goes away mid-answer is not our end
    return {};
}

}  // namespace

Status runServe(const bridge::MethodTable& table, std::span<const pages::PageFile> pages,
                const bridge::Endpoint& at,
                const std::function<void(std::shared_ptr<operation::EventSink>)>& startup) {
    if (auto caught = catchStopSignals(); !caught) return caught;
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
        char c;
        while (::read(stopPipe[0], &c, 1) < 0 && errno == EINTR) {
        }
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
