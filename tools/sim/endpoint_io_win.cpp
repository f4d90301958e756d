// The simulator's endpoints on Windows. Every socket signals one shared event when it has a
// datagram (WSAEventSelect); every serial line has a receive wait (WaitCommEvent, overlapped)
// of its own; the console's Ctrl+C sets a stop event. One WaitForMultipleObjects waits on them
// all, so serial lines are limited by its 64 handles, sockets are not. A line whose driver
// ends the receive wait without a byte is looked at every millisecond instead.
#include <mswsock.h>
#include <timeapi.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "endpoint_io.hpp"
#include "platform/serial_port.hpp"
#include "platform/winsock.hpp"

namespace quorvel::sim {
namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ::SetEvent(stopEvent);
            return TRUE;
        default:
            return FALSE;
    }
}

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

std::string lastSocketError() {
    return platform::socketErrorText(::WSAGetLastError());
}

// The two handles besides the serial lines' waits: the stop event and the sockets' event.
constexpr std::size_t kFixedHandles = 2;

class WinEndpointIo final : public EndpointIo {
  public:
    explicit WinEndpointIo(HANDLE socketsReady) : socketsReady_(socketsReady) {}
    ~WinEndpointIo() override {
        for (Id id = 0; id < entries_.size(); ++id) release(id);
        ::CloseHandle(socketsReady_);
    }

    unsigned processNumber() const override { return ::GetCurrentProcessId(); }

    Result<std::uint32_t> resolve(const std::string& host) override {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* res = nullptr;
        if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0 || !res)
            return fail(platform::socketErrorText(rc));
        sockaddr_in a{};
        std::memcpy(&a, res->ai_addr, sizeof a);
        ::freeaddrinfo(res);
        return ntohl(a.sin_addr.s_addr);
    }

    Result<Id> bindUdp(Address address) override {
        SOCKET s =
            ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) return fail(lastSocketError());
        auto refuse = [&] {
            auto e = lastSocketError();
            ::closesocket(s);
            return fail(e);
        };
        // Without this a reply that meets a closed port would fail the next receive.
        BOOL off = FALSE;
        DWORD returned = 0;
        ::WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
        // A port that another program holds is taken, as on POSIX.
        BOOL exclusive = TRUE;
        ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                     sizeof exclusive);
        auto a = toSockaddr(address);
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return refuse();
        // Also makes the socket non-blocking.
        if (::WSAEventSelect(s, socketsReady_, FD_READ) != 0) return refuse();
        Entry e;
        e.socket = s;
        entries_.push_back(std::move(e));
        return entries_.size() - 1;
    }

    Address boundAddress(Id id) const override {
        sockaddr_in a{};
        int len = sizeof a;
        ::getsockname(entries_[id].socket, reinterpret_cast<sockaddr*>(&a), &len);
        return fromSockaddr(a);
    }

    Result<Id> openPseudoTerminal(std::string&) override {
        return fail("--pty: Windows has no pseudo-terminals; serve a serial port with --serial");
    }

    Result<Id> openSerial(const std::string& name) override {
        std::size_t serials = 0;
        for (const auto& e : entries_) serials += e.port ? 1 : 0;
        if (serials + kFixedHandles >= MAXIMUM_WAIT_OBJECTS)
            return fail("open " + name + ": too many serial lines");
        auto port = platform::SerialPort::open(name);
        if (!port) return std::unexpected(port.error());
        Entry e;
        e.port = std::move(*port);
        e.received = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!e.received) return fail("open " + name + ": cannot make an event");
        entries_.push_back(std::move(e));
        return entries_.size() - 1;
    }

    void release(Id id) override {
        auto& e = entries_[id];
        if (e.socket != INVALID_SOCKET) ::closesocket(e.socket);
        e.socket = INVALID_SOCKET;
        if (e.port) {
            endWait(e);
            e.port.reset();
        }
        if (e.received) ::CloseHandle(e.received);
        e.received = nullptr;
    }

    Result<Wake> wait(int timeoutMs) override {
        Wake wake;
        std::vector<HANDLE> handles{stopEvent, socketsReady_};
        std::vector<Id> waiting;
        bool polling = false;
        for (Id id = 0; id < entries_.size(); ++id) {
            auto& e = entries_[id];
            if (!e.port || e.broken) continue;
            // A byte that came before the wait began does not end it: the queue tells.
            if (queued(e) > 0) {
                wake.ready.push_back({.id = id, .input = true});
                continue;
            }
            if (!e.waiting && !e.polled && !beginWait(e)) {
                if (e.mask & EV_RXCHAR)
                    wake.ready.push_back({.id = id, .input = true});
                else
                    e.polled = true;
            }
            if (e.polled) {
                polling = true;
            } else if (e.waiting) {
                handles.push_back(e.received);
                waiting.push_back(id);
            }
        }
        DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
        if (!wake.ready.empty()) timeout = 0;
        if (polling) timeout = std::min<DWORD>(timeout, 1);
        DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                           FALSE, timeout);
        if (r == WAIT_FAILED) return fail("wait: error " + std::to_string(::GetLastError()));
        if (::WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) wake.stop = true;
        if (::WaitForSingleObject(socketsReady_, 0) == WAIT_OBJECT_0) {
            // Reset before reading: a datagram that comes after a socket's read finds nothing
            // signals the event again.
            ::ResetEvent(socketsReady_);
            for (Id id = 0; id < entries_.size(); ++id)
                if (entries_[id].socket != INVALID_SOCKET)
                    wake.ready.push_back({.id = id, .input = true});
        }
        for (Id id : waiting) {
            auto& e = entries_[id];
            if (!HasOverlappedIoCompleted(&e.waitState)) continue;
            DWORD ignored = 0;
            const bool ok = ::GetOverlappedResult(handleOf(e), &e.waitState, &ignored, FALSE);
            e.waiting = false;
            if (ok && (e.mask & EV_RXCHAR))
                wake.ready.push_back({.id = id, .input = true});
            else
                e.polled = true;  // a wait that ends with no byte: look at the queue instead
        }
        for (Id id = 0; id < entries_.size(); ++id) {
            auto& e = entries_[id];
            if (e.port && e.polled && !e.broken && queued(e) > 0)
                wake.ready.push_back({.id = id, .input = true});
        }
        return wake;
    }

    // Writes on a serial line complete before they return, so output is never waited for.
    void watchOutput(Id, bool) override {}

    Result<std::optional<Datagram>> receiveFrom(Id id, std::span<std::uint8_t> buffer) override {
        for (;;) {
            sockaddr_in peer{};
            int len = sizeof peer;
            int n = ::recvfrom(entries_[id].socket, reinterpret_cast<char*>(buffer.data()),
                               static_cast<int>(buffer.size()), 0,
                               reinterpret_cast<sockaddr*>(&peer), &len);
            if (n != SOCKET_ERROR) return Datagram{static_cast<std::size_t>(n), fromSockaddr(peer)};
            const int e = ::WSAGetLastError();
            if (e == WSAEWOULDBLOCK) return std::nullopt;
            // What is left of a port-unreachable report, or a datagram longer than any request.
            if (e == WSAECONNRESET || e == WSAEMSGSIZE) continue;
            return fail("recvfrom: " + platform::socketErrorText(e));
        }
    }

    Status sendTo(Id id, bytex::ByteView bytes, Address to) override {
        auto a = toSockaddr(to);
        if (::sendto(entries_[id].socket, reinterpret_cast<const char*>(bytes.data()),
                     static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&a),
                     sizeof a) == SOCKET_ERROR)
            return fail("sendto " + show(to) + ": " + lastSocketError());
        return {};
    }

    Result<std::size_t> readSerial(Id id, std::span<std::uint8_t> buffer) override {
        auto n = entries_[id].port->read(buffer, std::chrono::milliseconds(0));
        if (!n) return 0;
        return *n;
    }

    Result<std::size_t> writeSerial(Id id, bytex::ByteView bytes) override {
        auto& port = *entries_[id].port;
        if (auto r = port.write(bytes); !r) {
            // The port's text names the port; the server adds the name itself.
            auto text = r.error().text;
            auto colon = text.find(": ");
            return fail(colon == std::string::npos ? text : text.substr(colon + 2));
        }
        return bytes.size();
    }

  private:
    struct Entry {
        SOCKET socket = INVALID_SOCKET;
        std::unique_ptr<platform::SerialPort> port;
        HANDLE received = nullptr;  // the event of the receive wait
        OVERLAPPED waitState{};
        DWORD mask = 0;
        bool waiting = false;  // a WaitCommEvent is in progress
        bool broken = false;   // the line refuses waits (an adapter pulled out): not served
        bool polled = false;   // its driver ends waits with no byte (wine's, on a
                               // pseudo-terminal): its queue is looked at every millisecond
    };

    static HANDLE handleOf(const Entry& e) {
        return reinterpret_cast<HANDLE>(e.port->nativeHandle());
    }

    // Starts a receive wait; false when it ended at once: a byte is there, or the line failed
    // (then it is no longer waited on, and the next read tells what is left).
    static bool beginWait(Entry& e) {
        e.waitState = OVERLAPPED{};
        e.waitState.hEvent = e.received;
        ::ResetEvent(e.received);
        if (::WaitCommEvent(handleOf(e), &e.mask, &e.waitState)) return false;
        if (::GetLastError() != ERROR_IO_PENDING) {
            std::fprintf(stderr, "quorvel-sim: %s: the line fails (error %lu)\n",
                         e.port->name().c_str(), ::GetLastError());
            e.broken = true;
            return false;
        }
        e.waiting = true;
        return true;
    }

    static void endWait(Entry& e) {
        if (!e.waiting) return;
        ::CancelIoEx(handleOf(e), &e.waitState);
        DWORD ignored = 0;
        ::GetOverlappedResult(handleOf(e), &e.waitState, &ignored, TRUE);
        e.waiting = false;
    }

    static DWORD queued(const Entry& e) {
        COMSTAT stat{};
        DWORD errors = 0;
        if (!::ClearCommError(handleOf(e), &errors, &stat)) return 0;
        return stat.cbInQue;
    }

    HANDLE socketsReady_;
    std::vector<Entry> entries_;
};

}  // namespace

Result<std::unique_ptr<EndpointIo>> EndpointIo::open() {
    if (auto up = platform::startWinsock(); !up) return fail("winsock: " + up.error().text);
    // Timers to the millisecond, for --delay and the 9600-baud pace.
    ::timeBeginPeriod(1);
    stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE socketsReady = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent || !socketsReady) return fail("cannot make an event");
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    return std::unique_ptr<EndpointIo>(new WinEndpointIo(socketsReady));
}

}  // namespace quorvel::sim
