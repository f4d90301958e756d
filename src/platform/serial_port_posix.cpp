// Serial ports through termios. The port library lists ports but refuses pseudo-terminals,
// which the tests (and some USB adapters' drivers) present, so opening goes through termios.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/serial_port.hpp"

namespace quorvel::platform {
namespace {

std::string sysError(const std::string& what, int error = errno) {
    return what + ": " + std::strerror(error);
}

class PosixSerialPort final : public SerialPort {
  public:
    PosixSerialPort(int fd, std::string name) : SerialPort(std::move(name)), fd_(fd) {}
    ~PosixSerialPort() override { ::close(fd_); }

    Status write(bytex::ByteView bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            if (n < 0) return fail(sysError("write " + name()));
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer,
                             std::chrono::milliseconds wait) override {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (r < 0 && errno != EINTR) return fail(sysError("read " + name()));
        if (r <= 0) return 0;
        ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        // A pty whose other side has gone reports EIO: the line is dead.
        if (n < 0) return fail(sysError("read " + name()));
        return static_cast<std::size_t>(n);
    }

    void purge() override { ::tcflush(fd_, TCIOFLUSH); }
    std::intptr_t nativeHandle() const override { return fd_; }

  private:
    int fd_;
};

}  // namespace

Result<std::unique_ptr<SerialPort>> SerialPort::open(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(sysError("open " + name));
    auto refuse = [&] {
        auto e = sysError("open " + name);
        ::close(fd);
        return fail(e);
    };
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return refuse();
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return refuse();
    // DTR on; a pseudo-terminal has no modem lines and says so, which is fine.
    int dtr = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &dtr);
    std::unique_ptr<SerialPort> port(new PosixSerialPort(fd, name));
    port->purge();
    return port;
}

}  // namespace quorvel::platform
