// Datagram sockets through Winsock 2. Differences from BSD sockets handled here: Winsock is
// started once per process; a receive waits on the socket's event with its deadline in
// milliseconds (wine does not honour SO_RCVTIMEO, and an event wait also lets a close wake it);
// and a port-unreachable report does not stay on the socket (SIO_UDP_CONNRESET off), since
// Windows would otherwise fail every later receive with WSAECONNRESET. Error texts are the POSIX
// ones, which the pages know.
#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/datagram_socket.hpp"
#include "platform/winsock.hpp"

namespace quorvel::platform {

std::string socketErrorText(int code) {
    switch (code) {
        case WSAECONNREFUSED:
        case WSAECONNRESET:
            return "Connection refused";
        case WSAENETUNREACH:
            return "Network is unreachable";
        case WSAEHOSTUNREACH:
            return "No route to host";
        case WSAEADDRNOTAVAIL:
            return "Cannot assign requested address";
        case WSAEAFNOSUPPORT:
            return "Address family not supported by protocol";
        case WSAEMSGSIZE:
            return "Message too long";
        case WSAENOBUFS:
            return "No buffer space available";
        case WSAEACCES:
            return "Permission denied";
        case WSAENETDOWN:
            return "Network is down";
        case WSAEINVAL:
            return "Invalid argument";
        case WSAENOTSOCK:
        case WSAESHUTDOWN:
        case WSA_OPERATION_ABORTED:
        case WSAEINTR:
            return "use of closed connection";
        case WSANOTINITIALISED:
            return "Network not started";
        default:
            return "winsock error " + std::to_string(code);
    }
}

Status startWinsock() {
    static int started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) return fail(socketErrorText(started));
    return {};
}

namespace {

std::string lookupText(int code) {
    switch (code) {
        case WSAHOST_NOT_FOUND:
            return "Name or service not known";
        case WSATRY_AGAIN:
            return "Temporary failure in name resolution";
        case WSANO_RECOVERY:
            return "Non-recoverable failure in name resolution";
        case WSANO_DATA:
            return "No address associated with hostname";
        default:
            return socketErrorText(code);
    }
}

class WinDatagramSocket final : public DatagramSocket {
  public:
    WinDatagramSocket(SOCKET s, std::string address, WSAEVENT readable, WSAEVENT closing)
        : s_(s), address_(std::move(address)), readable_(readable), closing_(closing) {}
    ~WinDatagramSocket() override {
        ::closesocket(s_);
        ::WSACloseEvent(readable_);
        ::WSACloseEvent(closing_);
    }

    Status send(bytex::ByteView bytes) override {
        if (closed_) return fail("write udp " + address_ + ": use of closed connection");
        int n = ::send(s_, reinterpret_cast<const char*>(bytes.data()),
                       static_cast<int>(bytes.size()), 0);
        if (n == SOCKET_ERROR)
            return fail("write udp " + address_ + ": " + socketErrorText(::WSAGetLastError()));
        return {};
    }

    Result<std::size_t> receive(std::span<std::uint8_t> buffer,
                                std::chrono::milliseconds wait) override {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (closed_) return fail("read udp " + address_ + ": use of closed connection");
            // Reset before the read: a datagram that comes after it sets the event again.
            ::WSAResetEvent(readable_);
            auto got = takeOne(buffer);
            if (!got || *got)
                return got ? Result<std::size_t>(**got) : std::unexpected(got.error());
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return fail("read udp " + address_ + ": i/o timeout");
            WSAEVENT events[2] = {readable_, closing_};
            DWORD r = ::WSAWaitForMultipleEvents(2, events, FALSE, static_cast<DWORD>(left.count()),
                                                 FALSE);
            if (r == WSA_WAIT_TIMEOUT) return fail("read udp " + address_ + ": i/o timeout");
            if (r == WSA_WAIT_FAILED)
                return fail("read udp " + address_ + ": " + socketErrorText(::WSAGetLastError()));
        }
    }

    std::vector<bytex::Bytes> drain() override {
        std::vector<bytex::Bytes> out;
        std::uint8_t buf[1024];
        for (int i = 0; i < 64 && !closed_; ++i) {
            auto got = takeOne(buf);
            if (!got || !*got) break;  // nothing queued, or an error cleared by reading it
            out.emplace_back(buf, buf + **got);
        }
        return out;
    }

    void shutdown() override {
        // The event wakes a receive in progress; the socket itself is closed with the object, so
        // that its handle cannot be reused meanwhile.
        if (!closed_.exchange(true)) {
            ::shutdown(s_, SD_BOTH);
            ::WSASetEvent(closing_);
        }
    }

    std::string localAddress() const override { return nameOf(::getsockname); }
    std::string peerAddress() const override { return nameOf(::getpeername); }

  private:
    template <class F>
    std::string nameOf(F get) const {
        sockaddr_storage sa{};
        int len = sizeof sa;
        if (get(s_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
        char host[NI_MAXHOST], serv[NI_MAXSERV];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&sa), len, host, sizeof host, serv,
                          sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
            return {};
        return joinAddress(host, serv);
    }

    // One datagram without waiting: its size, nothing when none is queued, or the error.
    Result<std::optional<std::size_t>> takeOne(std::span<std::uint8_t> buffer) {
        int n = ::recv(s_, reinterpret_cast<char*>(buffer.data()),
                       static_cast<int>(std::min<std::size_t>(buffer.size(), 65536)), 0);
        if (closed_) return fail("read udp " + address_ + ": use of closed connection");
        if (n != SOCKET_ERROR) return static_cast<std::size_t>(n);
        int e = ::WSAGetLastError();
        if (e == WSAEWOULDBLOCK) return std::nullopt;
        // A datagram longer than the buffer: its start is what the caller gets, as on POSIX.
        if (e == WSAEMSGSIZE) return buffer.size();
        return fail("read udp " + address_ + ": " + socketErrorText(e));
    }

    SOCKET s_;
    std::string address_;
    WSAEVENT readable_;  // set by the socket when a datagram is queued
    WSAEVENT closing_;   // set by shutdown()
    std::atomic<bool> closed_{false};
};

}  // namespace

Result<std::unique_ptr<DatagramSocket>> DatagramSocket::connect(const std::string& address) {
    if (auto up = startWinsock(); !up) return fail("dial udp " + address + ": " + up.error().text);
    auto parts = splitAddress(address);
    if (!parts) return std::unexpected(parts.error());
    const auto& [host, port] = *parts;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0)
        return fail("dial udp " + address + ": " + lookupText(rc));
    std::string err = "dial udp " + address + ": no address";
    for (auto* ai = res; ai; ai = ai->ai_next) {
        SOCKET s = ::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                                WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            err = "dial udp " + address + ": " + socketErrorText(::WSAGetLastError());
            continue;
        }
        BOOL off = FALSE;
        DWORD returned = 0;
        ::WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
        if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) {
            // The socket signals an event when a datagram is queued (and becomes non-blocking);
            // receives wait on it and on the close event, with their deadline in milliseconds.
            WSAEVENT readable = ::WSACreateEvent(), closing = ::WSACreateEvent();
            if (readable != WSA_INVALID_EVENT && closing != WSA_INVALID_EVENT &&
                ::WSAEventSelect(s, readable, FD_READ) == 0) {
                ::freeaddrinfo(res);
                return std::unique_ptr<DatagramSocket>(
                    new WinDatagramSocket(s, address, readable, closing));
            }
            err = "dial udp " + address + ": " + socketErrorText(::WSAGetLastError());
            if (readable != WSA_INVALID_EVENT) ::WSACloseEvent(readable);
            if (closing != WSA_INVALID_EVENT) ::WSACloseEvent(closing);
            ::closesocket(s);
            continue;
        }
        err = "dial udp " + address + ": " + socketErrorText(::WSAGetLastError());
        ::closesocket(s);
    }
    ::freeaddrinfo(res);
    return fail(err);
}

}  // namespace quorvel::platform
