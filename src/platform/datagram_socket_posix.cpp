// Datagram sockets through BSD sockets: a blocking read with a receive timeout, one system call
// per datagram.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/datagram_socket.hpp"

namespace quorvel::platform {
namespace {

// Owns the descriptor until destruction. closed_ is atomic because shutdown() may come from
// another thread while a receive blocks; timeout_ is plain, so receives must not overlap each
// other.
class PosixDatagramSocket final : public DatagramSocket {
  public:
    PosixDatagramSocket(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
    ~PosixDatagramSocket() override { ::close(fd_); }

    Status send(bytex::ByteView bytes) override {
        if (closed_) return fail("write udp " + address_ + ": use of closed connection");
        ssize_t n;
        // A signal can interrupt the call before anything is sent, so it is simply repeated.
        do n = ::send(fd_, bytes.data(), bytes.size(), 0);
        while (n < 0 && errno == EINTR);
        if (n < 0) return fail("write udp " + address_ + ": " + std::strerror(errno));
        return {};
    }

    Result<std::size_t> receive(std::span<std::uint8_t> buffer,
                                std::chrono::milliseconds wait) override {
        // The timeout stays on the socket between calls, so the system call is made only when
        // `wait` changes. The initial -1 makes the first ordinary wait set it.
        if (wait != timeout_) {
            timeval tv{};
            // At least 1 ms, because a zero timeval means no timeout and the read would block for
            // good.
            auto ms = std::max<long>(wait.count(), 1);
            tv.tv_sec = ms / 1000;
            // The remainder goes in as microseconds: 1500 ms is 1 s and 500000 µs.
            tv.tv_usec = (ms % 1000) * 1000;
            if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
                return fail("set deadline udp " + address_ + ": " + std::strerror(errno));
            // Remembered only after success, so that a failed setting is tried again on the next
            // call.
            timeout_ = wait;
        }
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (closed_) return fail("read udp " + address_ + ": use of closed connection");
            ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            // Checked again because shutdown() may be what ended the read; its return of 0 would
            // otherwise pass for an empty datagram.
            if (closed_) return fail("read udp " + address_ + ": use of closed connection");
            // Zero is a valid result: UDP allows a datagram without payload.
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return fail("read udp " + address_ + ": i/o timeout");
            if (errno == EINTR) {
                // Interrupted: go on waiting for what is left of the deadline.
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return fail("read udp " + address_ + ": i/o timeout");
                continue;
            }
            // ICMP port unreachable surfaces here as ECONNREFUSED.
            return fail("read udp " + address_ + ": " + std::strerror(errno));
        }
    }

    // Reads with MSG_DONTWAIT, which leaves the socket's own timeout untouched. A datagram over
    // 1024 bytes is cut to that size.
    std::vector<bytex::Bytes> drain() override {
        std::vector<bytex::Bytes> out;
        std::uint8_t buf[1024];
        // Bounded, so that a peer that keeps sending cannot hold the caller here; an interrupted
        // read uses up a pass too.
        for (int i = 0; i < 64; ++i) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;  // nothing queued, or a pending ICMP error cleared by reading it
            out.emplace_back(buf, buf + n);
        }
        return out;
    }

    // May be called repeatedly: the exchange lets only the first call reach the socket.
    void shutdown() override {
        // Shutting down wakes a receive in progress; the descriptor itself is released with the
        // object so that its number cannot be reused while a poll still names it.
        if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
    }

    std::string localAddress() const override { return nameOf(::getsockname); }
    std::string peerAddress() const override { return nameOf(::getpeername); }

  private:
    // "ip:port" of one end, numeric; IPv6 addresses in brackets.
    template <class F>
    std::string nameOf(F get) const {
        // Large enough for an IPv4 or an IPv6 address, since either may have been connected.
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        if (get(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
        char host[NI_MAXHOST], serv[NI_MAXSERV];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&sa), len, host, sizeof host, serv,
                          sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
            return {};
        return joinAddress(host, serv);
    }

    int fd_;
    std::string address_;
    std::atomic<bool> closed_{false};
    std::chrono::milliseconds timeout_{-1};  // the receive timeout now set on the socket
};

}  // namespace

// Tries the resolved addresses in order and keeps the first that connects. When none does, the
// error is that of the last attempt.
Result<std::unique_ptr<DatagramSocket>> DatagramSocket::connect(const std::string& address) {
    auto parts = splitAddress(address);
    if (!parts) return std::unexpected(parts.error());
    const auto& [host, port] = *parts;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // The port must be a number; service names are not looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0)
        return fail("dial udp " + address + ": " + ::gai_strerror(rc));
    std::string err = "dial udp " + address + ": no address";
    for (auto* ai = res; ai; ai = ai->ai_next) {
        // Close-on-exec, so that a program started by this process does not inherit the socket.
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            err = "dial udp " + address + ": " + std::strerror(errno);
            continue;
        }
        // On a datagram socket this only fixes the peer: the kernel then drops datagrams from
        // other senders and can report ICMP errors to this socket.
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            ::freeaddrinfo(res);
            // The object takes over the descriptor and closes it in its destructor.
            return std::unique_ptr<DatagramSocket>(new PosixDatagramSocket(fd, address));
        }
        // Taken before the close, which may overwrite errno.
        err = "dial udp " + address + ": " + std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(res);
    return fail(err);
}

}  // namespace quorvel::platform
