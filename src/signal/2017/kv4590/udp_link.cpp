// The UDP transport over the platform's datagram socket.
#include "platform/datagram_socket.hpp"
#include "signal/2017/kv4590/link.hpp"

namespace quorvel::kv4590 {
namespace {

// Hands every call straight to the one socket it owns, adding no stuffing, locking or byte
// counting, so callers must do these above it.
class UdpLink final : public Link {
  public:
    explicit UdpLink(std::unique_ptr<platform::DatagramSocket> socket)
        : socket_(std::move(socket)) {}

    Status send(bytex::ByteView bytes) override { return socket_->send(bytes); }
    Result<std::size_t> receive(std::span<std::uint8_t> buffer,
                                std::chrono::milliseconds wait) override {
        return socket_->receive(buffer, wait);
    }
    std::vector<bytex::Bytes> drain() override { return socket_->drain(); }
    // Shuts the socket down but keeps the object, so `socket_` stays non-null until the link
    // itself is destroyed.
    void close() override { socket_->shutdown(); }
    std::string localAddress() const override { return socket_->localAddress(); }
    std::string peerAddress() const override { return socket_->peerAddress(); }

  private:
    std::unique_ptr<platform::DatagramSocket> socket_;
};

}  // namespace

// A failed connect returns the socket's own error and builds no link, so a UdpLink made here
// starts with a connected socket.
Result<std::unique_ptr<Link>> openUdp(const std::string& address) {
    auto socket = platform::DatagramSocket::connect(address);
    if (!socket) return std::unexpected(socket.error());
    return std::unique_ptr<Link>(new UdpLink(std::move(*socket)));
}

}  // namespace quorvel::kv4590
