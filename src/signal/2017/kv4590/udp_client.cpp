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
// 3.5 characters of quiet line at 9600 baud 8N1: the gap a controller takes for a frame's end.
constexpr std::chrono::microseconds kFrameGap{3646};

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

UdpClient::UdpClient(std::int64_t id, std::string addr, int comm, std::unique_ptr<Link> link,
                     LinkOptions options)
    : ID(id),
      Addr(std::move(addr)),
      communication(comm),
      options_(options),
      link_(recordedLink(std::move(link), trace_)) {
    auto b = *bytex::IntToBytes(id, 3);
    std::copy(b.begin(), b.end(), IdByte.begin());
}

UdpClient::~UdpClient() {
    if (link_) link_->close();
}

Result<Bytes> UdpClient::Request(ByteView frame) {
    return isSerial() ? RequestTimeOut(frame, 200) : RequestTimeOutUdp(frame, 3);
}

Status UdpClient::send(ByteView bytes) {
    auto r = link_->send(bytes);
    if (r) lineBytes_.fetch_add(bytes.size(), std::memory_order_relaxed);
    return r;
}

Result<std::size_t> UdpClient::receive(std::span<std::uint8_t> buffer, milliseconds wait) {
    auto n = link_->receive(buffer, wait);
    if (n && *n > 0) {
        lineBytes_.fetch_add(*n, std::memory_order_relaxed);
        lastByteAt_ = std::chrono::steady_clock::now();
    }
    return n;
}

std::vector<Bytes> UdpClient::drain() {
    auto stale = link_->drain();
    for (const auto& b : stale) lineBytes_.fetch_add(b.size(), std::memory_order_relaxed);
    if (!stale.empty()) lastByteAt_ = std::chrono::steady_clock::now();
    return stale;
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
        auto n = receive(buf, milliseconds(1));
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
    auto n = receive(buf, udp ? wait : milliseconds(1));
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
    awaitQuietLine(milliseconds(waitMs));
    if (auto sent = send(stuffed); !sent) {
        SPDLOG_ERROR("port Write err : {}", sent.error().text);
        return std::unexpected(sent.error());
    }
    return options_.fixedWait ? readAfterFixedWait(waitMs) : readOneFrame(waitMs, stuffed.size());
}

void UdpClient::awaitQuietLine(milliseconds atMost) {
    // Bytes left over from earlier exchanges are thrown away, and a controller sees a frame gap
    // before the request: at least 3.5 characters since the last byte on the line. A line that
    // never falls quiet holds the request for `atMost`, no longer.
    const auto giveUp = std::chrono::steady_clock::now() + atMost;
    for (;;) {
        drain();
        const auto quietFrom = lastByteAt_ + kFrameGap;
        const auto now = std::chrono::steady_clock::now();
        if (now >= quietFrom || now >= giveUp) return;
        std::this_thread::sleep_until(std::min(quietFrom, giveUp));
    }
}

Result<Bytes> UdpClient::readAfterFixedWait(int waitMs) {
    const milliseconds wait(waitMs);
    std::this_thread::sleep_for(wait);
    std::uint8_t buf[kReadBuffer];
    auto n = receive(buf, milliseconds(1));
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

Result<Bytes> UdpClient::readOneFrame(int waitMs, std::size_t requestBytes) {
    using Clock = std::chrono::steady_clock;
    const milliseconds wait(waitMs);
    // The port takes the request at once but the line carries it at 9600 baud: the wait for the
    // reply to begin starts when its last byte has gone.
    auto deadline = Clock::now() + wait +
                    std::chrono::microseconds(static_cast<long>(requestBytes * kByteMs * 1000));
    bool lengthSeen = false, preambleWaited = false;
    Bytes received;
    SerialReplyState state;
    std::uint8_t buf[kReadBuffer];
    for (;;) {
        // Never more than the frame still needs, so a frame that follows stays on the line.
        std::size_t ask = state.kind == SerialReplyState::Partial    ? state.wanted
                          : state.kind == SerialReplyState::Unframed ? kReadBuffer
                                                                     : std::size_t{3};
        auto n = receive(std::span(buf, std::min(ask, sizeof buf)), milliseconds(1));
        if (!n) return std::unexpected(n.error());
        const auto now = Clock::now();
        if (*n > 0) {
            received.insert(received.end(), buf, buf + *n);
            state = serialReplyState(received);
            if (state.kind == SerialReplyState::Complete) break;
            if (state.kind == SerialReplyState::Partial && state.total > 0 && !lengthSeen) {
                // The reply has begun; give it what its missing bytes need at 9600 baud
                // (stuffing may double them) and a margin, as the fixed wait's read-on does.
                lengthSeen = true;
                deadline = std::max(
                    deadline, now + kLateMargin +
                                  milliseconds(static_cast<long>(state.wanted * 2 * kByteMs)));
            }
            if (received.size() >= 2 * kReadBuffer) break;
            continue;
        }
        // Bytes that frame nothing end with the line's frame gap.
        if (state.kind == SerialReplyState::Unframed && now - lastByteAt_ >= kFrameGap) break;
        if (now < deadline) continue;
        // Wake-up bytes alone get one more wait, as the fixed wait's second read does.
        if (state.kind == SerialReplyState::Nothing && !received.empty() && !preambleWaited) {
            preambleWaited = true;
            deadline = now + wait;
            continue;
        }
        break;
    }
    SPDLOG_DEBUG("result <======== : {}", bytex::hex(received));
    switch (state.kind) {
        case SerialReplyState::Nothing:
            SPDLOG_ERROR("port read 0 in {}ms", waitMs);
            return fail("no response");
        case SerialReplyState::Partial:
            // A reply cut on its way: the link timed out on it. Its rest, should it still come,
            // is thrown away before the next request.
            SPDLOG_ERROR("port read {} bytes of a frame in {}ms, {} more due", received.size(),
                         waitMs, state.wanted);
            return fail("no response");
        case SerialReplyState::Complete:
            received.erase(received.begin(),
                           received.begin() + static_cast<std::ptrdiff_t>(state.dropped));
            break;
        case SerialReplyState::Unframed:
            break;
    }
    return escape(std::move(received), false);
}

SerialReplyState serialReplyState(ByteView received) {
    SerialReplyState s;
    if (received.empty()) return s;
    std::size_t start = 0;
    if (received[0] == kPreamble) {
        auto it = std::find(received.begin(), received.end(), framex::kStartByte);
        if (it == received.end()) return s;
        start = static_cast<std::size_t>(it - received.begin());
    } else if (received[0] != framex::kStartByte) {
        s.kind = SerialReplyState::Unframed;
        return s;
    }
    s.dropped = start;
    // The unescaped length of the frame part, a dangling escape byte not counted; the Length
    // field's two bytes once they are in.
    std::size_t plain = 1;
    std::uint8_t length[2] = {};
    bool dangling = false;
    for (std::size_t i = start + 1; i < received.size(); ++i) {
        if (received[i] == kEscape && !dangling) {
            dangling = true;
            continue;
        }
        dangling = false;
        if (plain == 1 || plain == 2) length[plain - 1] = received[i];
        ++plain;
    }
    s.kind = SerialReplyState::Partial;
    if (plain < 3) {
        s.wanted = 3 - plain;
        return s;
    }
    s.total = (std::size_t{length[0]} << 8 | length[1]) + 4;
    // A Length beyond one read buffer is a garbled header, not a reply to wait for.
    if (s.total > kReadBuffer) {
        s.kind = SerialReplyState::Unframed;
        s.total = 0;
        return s;
    }
    if (plain >= s.total) {
        s.kind = SerialReplyState::Complete;
        return s;
    }
    s.wanted = s.total - plain;
    return s;
}

Result<Bytes> UdpClient::RequestTimeOutUdp(ByteView frame, int timeoutSeconds) {
    std::lock_guard lock(look);
    TraceScope traced(*trace_, false);
    auto stuffed = escape(frame, true);
    SPDLOG_DEBUG("send ========> : {}", bytex::hex(stuffed));
    if (!link_) return fail("udp socket is not open");
    // A reply that came after its own exchange timed out must not answer this request.
    for (const auto& stale : drain()) SPDLOG_DEBUG("stale <====== : {}", bytex::hex(stale));
    if (auto sent = send(stuffed); !sent) return std::unexpected(sent.error());
    const milliseconds timeout(timeoutSeconds * 1000);
    std::uint8_t buf[kReadBuffer];
    auto n = receive(buf, timeout);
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
                                                     int communication, LinkOptions options) {
    if (address.empty()) return fail("error address");
    if (communication == kSerial) {
        auto link = openSerial(address);
        if (!link) {
            SPDLOG_ERROR("{}", link.error().text);
            return std::unexpected(link.error());
        }
        return std::make_shared<UdpClient>(id, address, communication, std::move(*link), options);
    }
    auto link = openUdp(address);
    if (!link) return std::unexpected(link.error());
    return std::make_shared<UdpClient>(id, address, communication, std::move(*link), options);
}

Result<std::shared_ptr<signal::Client>> NewUdpClient(std::int64_t id, const std::string& address,
                                                     int communication, LinkOptions options) {
    auto c = NewUdpClientTyped(id, address, communication, options);
    if (!c) return std::unexpected(c.error());
    return std::shared_ptr<signal::Client>(std::move(*c));
}

}  // namespace quorvel::kv4590
