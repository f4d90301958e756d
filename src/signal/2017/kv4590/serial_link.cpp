// Serial backend on POSIX termios. The port library lists ports but refuses pseudo-terminals,
// which the tests (and some USB adapters' drivers) present, so opening goes through termios.
#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "signal/2017/kv4590/link.hpp"

namespace quorvel::kv4590 {
namespace {

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

class SerialLink final : public Link {
public:
    SerialLink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~SerialLink() override { close(); }

    Status send(bytex::ByteView bytes) override {
        std::lock_guard lock(io_);
        if (fd_ < 0) return fail("write " + name_ + ": port closed");
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            if (n < 0) return fail(sysError("write " + name_));
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    Result<std::size_t> receive(std::span<std::uint8_t> buffer,
                                std::chrono::milliseconds wait) override {
        // Held for at most `wait` (1 ms in practice), so close() never waits long.
        std::lock_guard lock(io_);
        if (fd_ < 0) return fail("read " + name_ + ": port closed");
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (r < 0 && errno != EINTR) return fail(sysError("read " + name_));
        if (r <= 0) return 0;
        ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        // A pty whose other side has gone reports EIO: the line is dead.
        if (n < 0) return fail(sysError("read " + name_));
        return static_cast<std::size_t>(n);
    }

    std::vector<bytex::Bytes> drain() override {
        std::vector<bytex::Bytes> out;
        std::uint8_t buf[1024];
        auto n = receive(buf, std::chrono::milliseconds(0));
        if (n && *n) out.emplace_back(buf, buf + *n);
        return out;
    }

    void close() override {
        std::lock_guard lock(io_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    std::mutex io_;
    int fd_;
    std::string name_;
};

}  // namespace

Result<std::unique_ptr<Link>> openSerial(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(sysError("open " + name));
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        auto e = sysError("open " + name);
        ::close(fd);
        return fail(e);
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        auto e = sysError("open " + name);
        ::close(fd);
        return fail(e);
    }
    // DTR on; a pseudo-terminal has no modem lines and says so, which is fine.
    int dtr = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &dtr);
    return std::unique_ptr<Link>(new SerialLink(fd, name));
}

std::vector<std::string> listSerialPorts() {
    std::vector<std::string> names;
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) return names;
    for (int i = 0; ports[i]; ++i) names.emplace_back(sp_get_port_name(ports[i]));
    sp_free_port_list(ports);
    return names;
}

}  // namespace quorvel::kv4590
