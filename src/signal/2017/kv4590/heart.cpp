// The heartbeat: one fixed frame at once and then every 10 seconds, until Close.
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::kv4590 {

namespace {

// Not built with the encoder: it has no item count and no items, and it carries version 01 00
// and controller id 1 whatever the client's own id.
constexpr std::array<std::uint8_t, 16> kHeartbeatFrame{0x7E, 0x00, 0x0C, 0x01, 0x00, 0x01,
                                                       0x00, 0x00, 0x00, 0x01, 0x01, 0x00,
                                                       0x70, 0xAF, 0x86, 0x7D};
constexpr auto kHeartPeriod = std::chrono::seconds(10);

}  // namespace

int UdpClient::heartProUdp() {
    auto reply = RequestTimeOutUdp(kHeartbeatFrame, 1);
    return reply && !reply->empty() ? 1 : 0;
}

int UdpClient::heartProSerial() {
    auto reply = Request(kHeartbeatFrame);
    return reply && !reply->empty() ? 1 : 0;
}

void UdpClient::Heart(HeartCallback callback) {
    TraceOperation traced("Heart");
    callback(ID, beat());
    auto next = std::chrono::steady_clock::now() + kHeartPeriod;
    for (;;) {
        auto value = heart.take(next);
        if (!value) {
            callback(ID, beat());
            // A periodic timer: ticks keep their phase; a beat longer than the period drops
            // the ticks it covered rather than bunching them.
            auto now = std::chrono::steady_clock::now();
            do next += kHeartPeriod;
            while (next <= now);
            continue;
        }
        if (*value == -1) return;
    }
}

}  // namespace quorvel::kv4590
