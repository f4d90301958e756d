#pragma once
// What the browser-mode server does with its accepted TCP connections, on every system:
// reads that wait or not, gathered writes that never raise SIGPIPE, waits for readiness, a
// waker for a thread that waits on many sockets, and the addresses involved. A socket is held
// as the system's handle (an int on POSIX, a SOCKET on Windows).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Bytes received into `buffer`: > 0 the bytes taken, 0 the peer closed or failed, -1 nothing
// there yet (only when not `wait`).
std::int64_t receiveFrom(SocketHandle s, char* buffer, std::size_t size, bool wait);

// Sends all of `parts` in order (one segment where it fits), waiting as the socket's send
// time-out allows; false when the peer cannot take them.
bool sendAllOf(SocketHandle s, std::span<const std::string_view> parts);

// Sends what goes out at once of `bytes`, without waiting.
void sendNow(SocketHandle s, std::string_view bytes);

enum class Readiness { None, Ready, PeerGone };
// Waits up to `wait` until `s` can be read (Ready), or the peer is seen gone.
bool waitReadable(SocketHandle s, std::chrono::milliseconds wait);
// Waits up to `wait` until `s` can be written; PeerGone once the peer closed its side.
Readiness waitWritable(SocketHandle s, std::chrono::milliseconds wait);

// Waits up to `wait` until one of `sockets` can be read (or `waker` was woken); `readable`
// gets one flag a socket. A failed wait sets no flag.
void waitAnyReadable(std::span<const SocketHandle> sockets, std::vector<char>& readable,
                     std::chrono::milliseconds wait);

void shutdownSending(SocketHandle s);
void shutdownBoth(SocketHandle s);
void closeSocket(SocketHandle s);

// TCP_NODELAY and a send time-out on an accepted connection.
void tuneConnection(SocketHandle s, std::chrono::seconds sendTimeout);

// The numeric address and port of the socket's own end or its peer's; unchanged on failure.
void addressOf(SocketHandle s, bool peer, std::string& ip, int& port);

// Every address of this machine's interfaces (IPv4 and IPv6, numeric, no zone).
std::vector<std::string> interfaceAddresses();

// Wakes a thread that waits on sockets: its socket becomes readable once woken, until
// drained. (A pipe on POSIX; a loopback datagram socket on Windows, where only sockets can be
// waited on together.)
class SocketWaker {
  public:
    SocketWaker();
    ~SocketWaker();
    SocketWaker(const SocketWaker&) = delete;
    SocketWaker& operator=(const SocketWaker&) = delete;
    SocketHandle handle() const { return read_; }
    void wake();
    void drain();

  private:
    SocketHandle read_ = kNoSocket, write_ = kNoSocket;
};

}  // namespace quorvel::platform
