// The simulator's endpoints on POSIX: one epoll set over the sockets, the serial lines and a
// signalfd for SIGINT and SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "endpoint_io.hpp"
#include "platform/serial_port.hpp"

namespace quorvel::sim {
namespace {

std::string sysError(const std::string& what, int error = errno) {
    return what + ": " + std::strerror(error);
}

constexpr std::uint64_t kSignalTag = ~std::uint64_t{0};

sockaddr_in toSockaddr(Address a) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(a.ip);
    s.sin_port = htons(a.port);
    return s;
}

Address fromSockaddr(const sockaddr_in& s) {
    return {ntohl(s.sin_addr.s_addr), ntohs(s.sin_port)};
}

void setRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &tio);
}

class PosixEndpointIo final : public EndpointIo {
  public:
    PosixEndpointIo(int epoll, int signalFd) : epoll_(epoll), signalFd_(signalFd) {}
    ~PosixEndpointIo() override {
        for (Id id = 0; id < entries_.size(); ++id) release(id);
        ::close(signalFd_);
        ::close(epoll_);
    }

    unsigned processNumber() const override { return static_cast<unsigned>(::getpid()); }

    Result<std::uint32_t> resolve(const std::string& host) override {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* res = nullptr;
        if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0 || !res)
            return fail(::gai_strerror(rc));
        sockaddr_in a{};
        std::memcpy(&a, res->ai_addr, sizeof a);
        ::freeaddrinfo(res);
        return ntohl(a.sin_addr.s_addr);
    }

    Result<Id> bindUdp(Address address) override {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(std::strerror(errno));
        auto a = toSockaddr(address);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            int e = errno;
            ::close(fd);
            return fail(std::strerror(e));
        }
        Entry e;
        e.fd = fd;
        return add(std::move(e));
    }

    Address boundAddress(Id id) const override {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(entries_[id].fd, reinterpret_cast<sockaddr*>(&a), &len);
        return fromSockaddr(a);
    }

    Result<Id> openPseudoTerminal(std::string& path) override {
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0) return fail(sysError("posix_openpt"));
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            auto e = sysError("pty");
            ::close(master);
            return fail(e);
        }
        const char* name = ::ptsname(master);
        if (!name) {
            auto e = sysError("ptsname");
            ::close(master);
            return fail(e);
        }
        path = name;
        Entry e;
        e.fd = master;
        e.slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (e.slaveFd >= 0) setRaw(e.slaveFd);
        setRaw(master);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        return add(std::move(e));
    }

    Result<Id> openSerial(const std::string& name) override {
        auto port = platform::SerialPort::open(name);
        if (!port) return std::unexpected(port.error());
        Entry e;
        e.fd = static_cast<int>((*port)->nativeHandle());
        e.port = std::move(*port);
        return add(std::move(e));
    }

    void release(Id id) override {
        auto& e = entries_[id];
        if (e.fd < 0) return;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, e.fd, nullptr);
        if (e.port)
            e.port.reset();  // closes e.fd
        else
            ::close(e.fd);
        if (e.slaveFd >= 0) ::close(e.slaveFd);
        e.fd = e.slaveFd = -1;
    }

    Result<Wake> wait(int timeoutMs) override {
        epoll_event events[256];
        int n = ::epoll_wait(epoll_, events, 256, timeoutMs);
        Wake wake;
        if (n < 0 && errno != EINTR) return fail(sysError("epoll_wait"));
        for (int i = 0; i < n; ++i) {
            const auto tag = events[i].data.u64;
            if (tag == kSignalTag) {
                wake.stop = true;
                continue;
            }
            const auto what = events[i].events;
            wake.ready.push_back({.id = static_cast<Id>(tag),
                                  .input = (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0,
                                  .output = (what & EPOLLOUT) != 0});
        }
        return wake;
    }

    void watchOutput(Id id, bool on) override {
        epoll_event ev{};
        ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
        ev.data.u64 = id;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, entries_[id].fd, &ev);
    }

    Result<std::optional<Datagram>> receiveFrom(Id id, std::span<std::uint8_t> buffer) override {
        for (;;) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            ssize_t n = ::recvfrom(entries_[id].fd, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&peer), &len);
            if (n >= 0) return Datagram{static_cast<std::size_t>(n), fromSockaddr(peer)};
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
            return fail(sysError("recvfrom"));
        }
    }

    Status sendTo(Id id, bytex::ByteView bytes, Address to) override {
        auto a = toSockaddr(to);
        if (::sendto(entries_[id].fd, bytes.data(), bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0)
            return fail(sysError("sendto " + show(to)));
        return {};
    }

    Result<std::size_t> readSerial(Id id, std::span<std::uint8_t> buffer) override {
        ssize_t n = ::read(entries_[id].fd, buffer.data(), buffer.size());
        // Nothing there, or a pseudo-terminal with no client on its other side (EIO).
        if (n <= 0) return 0;
        return static_cast<std::size_t>(n);
    }

    Result<std::size_t> writeSerial(Id id, bytex::ByteView bytes) override {
        for (;;) {
            ssize_t n = ::write(entries_[id].fd, bytes.data(), bytes.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return fail(std::strerror(errno));
        }
    }

  private:
    struct Entry {
        int fd = -1;
        int slaveFd = -1;                            // a pseudo-terminal's client side, held open
        std::unique_ptr<platform::SerialPort> port;  // a real line: owns fd
    };

    Result<Id> add(Entry e) {
        const Id id = entries_.size();
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, e.fd, &ev) != 0) {
            auto err = sysError("epoll");
            if (e.port)
                e.port.reset();
            else
                ::close(e.fd);
            if (e.slaveFd >= 0) ::close(e.slaveFd);
            return fail(err);
        }
        entries_.push_back(std::move(e));
        return id;
    }

    int epoll_;
    int signalFd_;
    std::vector<Entry> entries_;
};

}  // namespace

Result<std::unique_ptr<EndpointIo>> EndpointIo::open() {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    int signalFd = ::signalfd(-1, &stop, SFD_CLOEXEC);
    if (signalFd < 0) return fail(sysError("signalfd"));
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        auto e = sysError("epoll");
        ::close(signalFd);
        return fail(e);
    }
    epoll_event sig{};
    sig.events = EPOLLIN;
    sig.data.u64 = kSignalTag;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, signalFd, &sig) != 0) {
        auto e = sysError("epoll");
        ::close(signalFd);
        ::close(epoll);
        return fail(e);
    }
    return std::unique_ptr<EndpointIo>(new PosixEndpointIo(epoll, signalFd));
}

}  // namespace quorvel::sim
