#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/stream_socket.hpp"

namespace quorvel::platform {

namespace {

int fdOf(SocketHandle s) {
    return static_cast<int>(s);
}

int millis(std::chrono::milliseconds d) {
    return static_cast<int>(std::clamp<long long>(d.count(), 0, 60'000));
}

short pollFor(SocketHandle s, short events, std::chrono::milliseconds wait) {
    pollfd p{fdOf(s), events, 0};
    int n;
    do n = ::poll(&p, 1, millis(wait));
    while (n < 0 && errno == EINTR);
    return n > 0 ? p.revents : 0;
}

}  // namespace

std::int64_t receiveFrom(SocketHandle s, char* buffer, std::size_t size, bool wait) {
    ssize_t n;
    do n = ::recv(fdOf(s), buffer, size, wait ? 0 : MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) return !wait && (errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : 0;
    return n;
}

bool sendAllOf(SocketHandle s, std::span<const std::string_view> parts) {
    std::vector<iovec> v;
    for (auto p : parts)
        if (!p.empty()) v.push_back({const_cast<char*>(p.data()), p.size()});
    iovec* at = v.data();
    std::size_t count = v.size();
    while (count > 0) {
        msghdr m{};
        m.msg_iov = at;
        m.msg_iovlen = count;
        ssize_t n = ::sendmsg(fdOf(s), &m, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        auto sent = static_cast<std::size_t>(n);
        while (count > 0 && sent >= at->iov_len) {
            sent -= at->iov_len;
            ++at;
            --count;
        }
        if (count > 0) {
            at->iov_base = static_cast<char*>(at->iov_base) + sent;
            at->iov_len -= sent;
        }
    }
    return true;
}

void sendNow(SocketHandle s, std::string_view bytes) {
    [[maybe_unused]] auto n =
        ::send(fdOf(s), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool waitReadable(SocketHandle s, std::chrono::milliseconds wait) {
    return pollFor(s, POLLIN, wait) != 0;
}

Readiness waitWritable(SocketHandle s, std::chrono::milliseconds wait) {
    const short seen = pollFor(s, POLLOUT | POLLRDHUP, wait);
    if (seen & (POLLRDHUP | POLLHUP | POLLERR)) return Readiness::PeerGone;
    return (seen & POLLOUT) ? Readiness::Ready : Readiness::None;
}

void waitAnyReadable(std::span<const SocketHandle> sockets, std::vector<char>& readable,
                     std::chrono::milliseconds wait) {
    std::vector<pollfd> fds;
    fds.reserve(sockets.size());
    for (auto s : sockets) fds.push_back({fdOf(s), POLLIN, 0});
    readable.assign(sockets.size(), 0);
    int n;
    do n = ::poll(fds.data(), fds.size(), millis(wait));
    while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) readable[i] = fds[i].revents != 0;
}

void shutdownSending(SocketHandle s) {
    ::shutdown(fdOf(s), SHUT_WR);
}

void shutdownBoth(SocketHandle s) {
    ::shutdown(fdOf(s), SHUT_RDWR);
}

void closeSocket(SocketHandle s) {
    ::close(fdOf(s));
}

void tuneConnection(SocketHandle s, std::chrono::seconds sendTimeout) {
    int on = 1;
    ::setsockopt(fdOf(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval tv{static_cast<time_t>(sendTimeout.count()), 0};
    ::setsockopt(fdOf(s), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void addressOf(SocketHandle s, bool peer, std::string& ip, int& port) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    int got = peer ? ::getpeername(fdOf(s), reinterpret_cast<sockaddr*>(&a), &len)
                   : ::getsockname(fdOf(s), reinterpret_cast<sockaddr*>(&a), &len);
    if (got != 0) return;
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), len, host, sizeof host, serv, sizeof serv,
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(serv);
    }
}

std::vector<std::string> interfaceAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char host[NI_MAXHOST];
        socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (::getnameinfo(a->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        std::string h = host;
        if (auto zone = h.find('%'); zone != std::string::npos) h.resize(zone);  // fe80::1%eth0
        out.push_back(std::move(h));
    }
    ::freeifaddrs(list);
    return out;
}

SocketWaker::SocketWaker() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_ = p[0];
        write_ = p[1];
    }
}

SocketWaker::~SocketWaker() {
    if (read_ != kNoSocket) ::close(fdOf(read_));
    if (write_ != kNoSocket) ::close(fdOf(write_));
}

void SocketWaker::wake() {
    char c = 1;
    [[maybe_unused]] auto n = ::write(fdOf(write_), &c, 1);
}

void SocketWaker::drain() {
    char buf[64];
    while (::read(fdOf(read_), buf, sizeof buf) > 0) {
    }
}

}  // namespace quorvel::platform
