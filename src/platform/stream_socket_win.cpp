#include <winsock2.h>
// after winsock2.h
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdlib>

#include "platform/stream_socket.hpp"

namespace quorvel::platform {

namespace {

SOCKET sockOf(SocketHandle s) {
    return static_cast<SOCKET>(s);
}

int millis(std::chrono::milliseconds d) {
    return static_cast<int>(std::clamp<long long>(d.count(), 0, 60'000));
}

short pollFor(SocketHandle s, short events, std::chrono::milliseconds wait) {
    WSAPOLLFD p{sockOf(s), events, 0};
    const int n = ::WSAPoll(&p, 1, millis(wait));
    return n > 0 ? p.revents : 0;
}

// Winsock is started once for the process (cpp-httplib starts it too; the count is kept).
struct Winsock {
    Winsock() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
};
void ensureWinsock() {
    static Winsock once;
}

}  // namespace

std::int64_t receiveFrom(SocketHandle s, char* buffer, std::size_t size, bool wait) {
    if (!wait &&
        !(pollFor(s, POLLRDNORM, std::chrono::milliseconds(0)) & (POLLRDNORM | POLLHUP | POLLERR)))
        return -1;
    const int n =
        ::recv(sockOf(s), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    return n > 0 ? n : 0;
}

bool sendAllOf(SocketHandle s, std::span<const std::string_view> parts) {
    std::vector<WSABUF> v;
    for (auto p : parts)
        if (!p.empty()) v.push_back({static_cast<ULONG>(p.size()), const_cast<char*>(p.data())});
    WSABUF* at = v.data();
    std::size_t count = v.size();
    while (count > 0) {
        DWORD sent = 0;
        if (::WSASend(sockOf(s), at, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) != 0 ||
            sent == 0)
            return false;
        while (count > 0 && sent >= at->len) {
            sent -= at->len;
            ++at;
            --count;
        }
        if (count > 0) {
            at->buf += sent;
            at->len -= sent;
        }
    }
    return true;
}

void sendNow(SocketHandle s, std::string_view bytes) {
    // Windows has no per-call non-blocking flag: the answer is small and the socket's send
    // buffer takes it whole.
    if (pollFor(s, POLLWRNORM, std::chrono::milliseconds(0)) & POLLWRNORM)
        ::send(sockOf(s), bytes.data(), static_cast<int>(bytes.size()), 0);
}

bool waitReadable(SocketHandle s, std::chrono::milliseconds wait) {
    return pollFor(s, POLLRDNORM, wait) != 0;
}

Readiness waitWritable(SocketHandle s, std::chrono::milliseconds wait) {
    const short seen = pollFor(s, POLLWRNORM, wait);
    if (seen & (POLLHUP | POLLERR)) return Readiness::PeerGone;
    if (!(seen & POLLWRNORM)) return Readiness::None;
    // WSAPoll has no POLLRDHUP: a peer that closed its side shows as readable with nothing to
    // read.
    if (pollFor(s, POLLRDNORM, std::chrono::milliseconds(0)) & (POLLRDNORM | POLLHUP)) {
        char c;
        if (::recv(sockOf(s), &c, 1, MSG_PEEK) <= 0) return Readiness::PeerGone;
    }
    return Readiness::Ready;
}

void waitAnyReadable(std::span<const SocketHandle> sockets, std::vector<char>& readable,
                     std::chrono::milliseconds wait) {
    std::vector<WSAPOLLFD> fds;
    fds.reserve(sockets.size());
    for (auto s : sockets) fds.push_back({sockOf(s), POLLRDNORM, 0});
    readable.assign(sockets.size(), 0);
    const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), millis(wait));
    if (n <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) readable[i] = fds[i].revents != 0;
}

void shutdownSending(SocketHandle s) {
    ::shutdown(sockOf(s), SD_SEND);
}

void shutdownBoth(SocketHandle s) {
    ::shutdown(sockOf(s), SD_BOTH);
}

void closeSocket(SocketHandle s) {
    ::closesocket(sockOf(s));
}

void tuneConnection(SocketHandle s, std::chrono::seconds sendTimeout) {
    BOOL on = TRUE;
    ::setsockopt(sockOf(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                 sizeof on);
    // A DWORD of milliseconds here, not a timeval.
    const DWORD ms = static_cast<DWORD>(sendTimeout.count() * 1000);
    ::setsockopt(sockOf(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void addressOf(SocketHandle s, bool peer, std::string& ip, int& port) {
    sockaddr_storage a{};
    int len = sizeof a;
    const int got = peer ? ::getpeername(sockOf(s), reinterpret_cast<sockaddr*>(&a), &len)
                         : ::getsockname(sockOf(s), reinterpret_cast<sockaddr*>(&a), &len);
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
    ensureWinsock();
    std::vector<std::string> out;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
        buf.resize(size);
        rc = ::GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (!sa || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)) continue;
            char host[NI_MAXHOST];
            if (::getnameinfo(sa, u->Address.iSockaddrLength, host, sizeof host, nullptr, 0,
                              NI_NUMERICHOST) != 0)
                continue;
            std::string h = host;
            if (auto zone = h.find('%'); zone != std::string::npos) h.resize(zone);
            out.push_back(std::move(h));
        }
    }
    return out;
}

SocketWaker::SocketWaker() {
    ensureWinsock();
    // One datagram socket on the loopback, sent to by itself.
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    u_long nonBlocking = 1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(s);
        return;
    }
    read_ = write_ = static_cast<SocketHandle>(s);
}

SocketWaker::~SocketWaker() {
    if (read_ != kNoSocket) ::closesocket(sockOf(read_));
}

void SocketWaker::wake() {
    char c = 1;
    ::send(sockOf(write_), &c, 1, 0);
}

void SocketWaker::drain() {
    char buf[64];
    while (::recv(sockOf(read_), buf, sizeof buf, 0) > 0) {
    }
}

}  // namespace quorvel::platform
