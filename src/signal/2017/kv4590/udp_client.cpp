#include "signal/2017/kv4590/udp_client.hpp"

#include <spdlog/spdlog.h>

#include <thread>

#include "signal/2017/framex/frame.hpp"
#include "signal/2017/framex/stuffing.hpp"

namespace quorvel::kv4590 {

using bytex::Bytes;
using bytex::ByteView;
using std::chrono::milliseconds;

namespace {

constexpr std::uint8_t kEscape = framex::kEscapeByte;
constexpr std::uint8_t kPreamble = 0x55;
constexpr std::size_t kReadBuffer = 1024;
constexpr std::size_t kUdpMinimum = 13;
// One byte at 9600 baud 8N1 is 10 bits: a little over 1 ms.
constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;
constexpr milliseconds kLateMargin{50};

// How many more unescaped bytes a frame needs when `wire` (as received, still stuffed) is the
// start of a frame whose Length says more is due; 0 when complete or not a frame start.
std::size_t missingFrameBytes(ByteView wire) {
    if (wire.empty() || wire[0] != framex::kStartByte) return 0;
    // Unescape the received part, leaving a dangling escape byte uncounted.
    Bytes plain;
    plain.reserve(wire.size());
    plain.push_back(wire[0]);
    for (std::size_t i = 1; i < wire.size(); ++i) {
        if (wire[i] == kEscape) {
            if (i + 1 >= wire.size()) break;
            ++i;
        }
        plain.push_back(wire[i]);
    }
    if (plain.size() < 3) return 3 - plain.size() + 12;  // at least the rest of a header
    std::size_t total = (std::size_t{plain[1]} << 8 | plain[2]) + 4;
    // A Length beyond one read buffer is a garbled header, not a reply to wait for: waiting on
    // it would hold the line for up to two minutes.
    if (total > kReadBuffer) return 0;
    return plain.size() < total ? total - plain.size() : 0;
}

}  // namespace

void HeartChannel::put(int value) {
    std::unique_lock lock(m_);
    // The same value already pending is enough: a second Close, or a Close without a running
    // heartbeat, must not wait forever for a taker.
    if (slot_ == value) return;
    cv_.wait(lock, [&] { return !slot_; });
    slot_ = value;
    cv_.notify_all();
}

std::optional<int> HeartChannel::take(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(m_);
    if (!cv_.wait_until(lock, until, [&] { return slot_.has_value(); })) return std::nullopt;
    auto v = slot_;
    slot_.reset();
    cv_.notify_all();
    return v;
}

UdpClient::UdpClient(std::int64_t id, std::string addr, int comm, std::unique_ptr<Link> link)
    : ID(id), Addr(std::move(addr)), communication(comm), link_(recordedLink(std::move(link), trace_)) {
    auto b = *bytex::IntToBytes(id, 3);
    std::copy(b.begin(), b.end(), IdByte.begin());
}

UdpClient::~UdpClient() {
    if (link_) link_->close();
}

Result<Bytes> UdpClient::Request(ByteView frame) {
    return isSerial() ? RequestTimeOut(frame, 200) : RequestTimeOutUdp(frame, 3);
}

void UdpClient::readRestOfFrame(Bytes& reply) {
    // A long reply may still be on the line when the fixed wait ends; give it what its missing
    // bytes need at 9600 baud (stuffing may double them) plus a margin, and no more.
    std::size_t missing = missingFrameBytes(reply);
    if (missing == 0) return;
    auto deadline = std::chrono::steady_clock::now() +
                    milliseconds(static_cast<long>(missing * 2 * kByteMs)) + kLateMargin;
    std::uint8_t buf[kReadBuffer];
    while (missing > 0) {
        auto n = link_->receive(buf, milliseconds(1));
        if (!n) break;
        if (*n == 0) {
            if (std::chrono::steady_clock::now() >= deadline) break;
            continue;
        }
        // Bytes already received are taken even past the deadline: on a busy machine this
        // thread may come back late, and the line has delivered them all the same.
        reply.insert(reply.end(), buf, buf + *n);
        missing = missingFrameBytes(reply);
    }
    SPDLOG_DEBUG("result <======== : {}", bytex::hex(reply));
}

Result<Bytes> UdpClient::finishPreamble(Bytes reply, milliseconds wait, bool udp, int waitForLog) {
    // Some controllers send 0x55 wake-up bytes in front of the frame.
    auto start = std::find(reply.begin(), reply.end(), framex::kStartByte);
    if (start != reply.end()) {
        reply.erase(reply.begin(), start);
        if (!udp) readRestOfFrame(reply);
        return escape(std::move(reply), false);
    }
    if (!udp) std::this_thread::sleep_for(wait);
    std::uint8_t buf[kReadBuffer];
    auto n = link_->receive(buf, udp ? wait : milliseconds(1));
    // A failed second read (on UDP also a deadline that passes) is the port's or socket's own
    // error; only a read that brings no bytes is "no response".
    if (!n) return std::unexpected(n.error());
    std::size_t got = *n;
    Bytes second(buf, buf + got);
    SPDLOG_DEBUG("result <======== : {}", bytex::hex(second));
    if (got == 0) {
        SPDLOG_ERROR("port read 0 in {}ms", waitForLog);
        return fail("no response");
    }
    if (!udp) readRestOfFrame(second);
    return escape(std::move(second), false);
}

Result<Bytes> UdpClient::RequestTimeOut(ByteView frame, int waitMs) {
    std::lock_guard lock(look);
    TraceScope traced(*trace_, true);
    auto stuffed = escape(frame, true);
    SPDLOG_DEBUG("send ========> : {}", bytex::hex(stuffed));
    if (!link_) {
        SPDLOG_ERROR("port is nil");
        return Bytes{};
    }
    link_->drain();
    if (auto sent = link_->send(stuffed); !sent) {
        SPDLOG_ERROR("port Write err : {}", sent.error().text);
        return std::unexpected(sent.error());
    }
    const milliseconds wait(waitMs);
    std::this_thread::sleep_for(wait);
    std::uint8_t buf[kReadBuffer];
    auto n = link_->receive(buf, milliseconds(1));
    if (!n) return std::unexpected(n.error());
    Bytes reply(buf, buf + *n);
    SPDLOG_DEBUG("result <======== : {}", bytex::hex(reply));
    if (reply.empty()) {
        SPDLOG_ERROR("port read 0 in {}ms", waitMs);
        return fail("no response");
    }
    if (reply[0] == kPreamble) return finishPreamble(std::move(reply), wait, false, waitMs);
    readRestOfFrame(reply);
    return escape(std::move(reply), false);
}

Result<Bytes> UdpClient::RequestTimeOutUdp(ByteView frame, int timeoutSeconds) {
    std::lock_guard lock(look);
    TraceScope traced(*trace_, false);
    auto stuffed = escape(frame, true);
    SPDLOG_DEBUG("send ========> : {}", bytex::hex(stuffed));
    if (!link_) return fail("udp socket is not open");
    // A reply that came after its own exchange timed out must not answer this request.
    for (const auto& stale : link_->drain()) SPDLOG_DEBUG("stale <====== : {}", bytex::hex(stale));
    if (auto sent = link_->send(stuffed); !sent) return std::unexpected(sent.error());
    const milliseconds timeout(timeoutSeconds * 1000);
    std::uint8_t buf[kReadBuffer];
    auto n = link_->receive(buf, timeout);
    std::size_t got = n ? *n : 0;
    Bytes reply(buf, buf + got);
    if (!n || got < kUdpMinimum) {
        SPDLOG_ERROR("result <====== err : {} : : {}", n ? std::string() : n.error().text,
                     bytex::hex(reply));
        if (!n) return std::unexpected(n.error());
        return Bytes{};
    }
    SPDLOG_DEBUG("result <====== : {}", bytex::hex(reply));
    if (reply[0] == kPreamble)
        return finishPreamble(std::move(reply), timeout, true, timeoutSeconds * 1000);
    return escape(std::move(reply), false);
}

void UdpClient::Close() {
    heart.put(-1);
    if (link_) link_->close();
}

std::unexpected<Error> notImplemented(const char* operation) {
    return fail(std::string(operation) + " is not implemented yet");
}

Result<std::shared_ptr<UdpClient>> NewUdpClientTyped(std::int64_t id, const std::string& address,
                                                     int communication) {
    if (address.empty()) return fail("error address");
    if (communication == kSerial) {
        auto link = openSerial(address);
        if (!link) {
            SPDLOG_ERROR("{}", link.error().text);
            return std::unexpected(link.error());
        }
        return std::make_shared<UdpClient>(id, address, communication, std::move(*link));
    }
    auto link = openUdp(address);
    if (!link) return std::unexpected(link.error());
    return std::make_shared<UdpClient>(id, address, communication, std::move(*link));
}

Result<std::shared_ptr<signal::Client>> NewUdpClient(std::int64_t id, const std::string& address,
                                                     int communication) {
    auto c = NewUdpClientTyped(id, address, communication);
    if (!c) return std::unexpected(c.error());
    return std::shared_ptr<signal::Client>(std::move(*c));
}

}  // namespace quorvel::kv4590
