#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/stdout_lines.hpp"

namespace quorvel::platform {

// Pipes and terminals get a description of their own
// opened non-blocking (setting O_NONBLOCK on descriptor 1 would change it for every other
// writer of the same pipe or terminal, the shell included).
class StdoutLines::Impl {
  public:
    Impl() {
        struct stat st {};
        if (::fstat(STDOUT_FILENO, &st) != 0) {
            kind_ = Kind::Closed;
        } else if (S_ISSOCK(st.st_mode)) {
            kind_ = Kind::Socket;
        } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            own_ = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            kind_ = own_ >= 0 ? Kind::Own : Kind::Polled;
        }
    }
    ~Impl() {
        if (own_ >= 0) ::close(own_);
    }

    void write(std::string_view line) {
        if (kind_ == Kind::Closed) return;
        // The end of a line that went out in part comes first, so that the reader only ever
        // sees whole lines; while it cannot go, new lines are dropped.
        if (!rest_.empty()) {
            std::size_t sent = writeSome(rest_);
            rest_.erase(0, sent);
            if (!rest_.empty()) return;
        }
        std::size_t sent = writeSome(line);
        if (sent > 0 && sent < line.size()) rest_.assign(line.substr(sent));
    }

  private:
    enum class Kind { File, Own, Polled, Socket, Closed };

    // Bytes of `bytes` written without waiting; 0 when none could be.
    std::size_t writeSome(std::string_view bytes) {
        if (kind_ == Kind::Polled) {
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return 0;
        }
        // A reader that went away raises SIGPIPE, which would end the program: it is held back
        // for this thread and taken off again, whatever the program does with it elsewhere.
        sigset_t pipe, previous;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, &previous);
        ssize_t n;
        do {
            if (kind_ == Kind::Socket)
                n = ::send(STDOUT_FILENO, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            else
                n = ::write(kind_ == Kind::Own ? own_ : STDOUT_FILENO, bytes.data(), bytes.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EPIPE) {
            const timespec now{0, 0};
            if (!sigismember(&previous, SIGPIPE)) ::sigtimedwait(&pipe, nullptr, &now);
            kind_ = Kind::Closed;  // nobody will read again
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    Kind kind_ = Kind::File;  // a plain file always takes the line
    int own_ = -1;
    std::string rest_;
};

StdoutLines::StdoutLines() : impl_(std::make_unique<Impl>()) {}
StdoutLines::~StdoutLines() = default;

void StdoutLines::write(std::string_view line) {
    impl_->write(line);
}

}  // namespace quorvel::platform
