#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/stop_signal.hpp"

namespace quorvel::platform {

namespace {

// Libraries start threads of their own before main, so the signals cannot be kept for one
// thread by masking: the handler only writes a byte that waitForStop reads.
int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    int saved = errno;
    char c = 1;
    [[maybe_unused]] auto n = ::write(stopPipe[1], &c, 1);
    errno = saved;
}

}  // namespace

Status catchStopRequests() {
    if (::pipe2(stopPipe, O_CLOEXEC) != 0)
        return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return {};
}

void waitForStop() {
    char c;
    while (::read(stopPipe[0], &c, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace quorvel::platform
