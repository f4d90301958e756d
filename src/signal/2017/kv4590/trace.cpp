#include "signal/2017/kv4590/trace.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/calendar.hpp"
#include "signal/2017/framex/crc.hpp"
#include "signal/2017/framex/stuffing.hpp"

namespace quorvel::kv4590 {

using bytex::Bytes;
using bytex::ByteView;

namespace {

std::atomic<std::size_t> gDefaultCapacity{kTraceExchanges};
thread_local std::string tCurrentOperation;

constexpr std::uint8_t kPreambleByte = 0x55;

std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string hexOf(ByteView b) {
    return bytex::hex(b);
}

std::string isoTime(std::int64_t us) {
    std::time_t s = static_cast<std::time_t>(us / 1000000);
    const std::tm tm = platform::utcCalendar(s);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>((us / 1000) % 1000));
    return buf;
}

}  // namespace

// --- names ------------------------------------------------------------------------------

std::string_view outcomeName(TraceOutcome o) {
    switch (o) {
        case TraceOutcome::Reply:
            return "reply";
        case TraceOutcome::Timeout:
            return "timeout";
        case TraceOutcome::CrcError:
            return "crc_error";
        case TraceOutcome::ErrorReply:
            return "error_reply";
        case TraceOutcome::Preamble:
            return "preamble";
        case TraceOutcome::Garbled:
            return "garbled";
        case TraceOutcome::LinkError:
            return "link_error";
    }
    return "garbled";
}

std::string_view frameTypeName(std::uint8_t type) {
    switch (type) {
        case framex::kQuery:
            return "query";
        case framex::kQueryReply:
            return "query reply";
        case framex::kQueryError:
            return "query error reply";
        case framex::kSet:
            return "set";
        case framex::kSetReply:
            return "set reply";
        case framex::kSetError:
            return "set error reply";
        case framex::kHeartbeat:
            return "heartbeat";
        default:
            return "unknown";
    }
}

std::string_view objectName(std::uint8_t dataClass, std::uint8_t object) {
    // The objects this program reads and writes, by class and object number.
    static const std::map<int, std::string_view> names = {
        {1 << 8 | 1, "product"},
        {1 << 8 | 2, "software version"},
        {1 << 8 | 3, "device number"},
        {1 << 8 | 4, "production date"},
        {1 << 8 | 5, "parameter date"},
        {2 << 8 | 1, "installation intersection"},
        {2 << 8 | 2, "controller IPv4"},
        {2 << 8 | 3, "upper computer address"},
        {2 << 8 | 4, "time zone"},
        {2 << 8 | 5, "device id"},
        {2 << 8 | 6, "intersection count"},
        {2 << 8 | 7, "clock flag"},
        {3 << 8 | 1, "lamp group count"},
        {3 << 8 | 2, "lamp group config"},
        {3 << 8 | 3, "lamp group state"},
        {3 << 8 | 4, "lamp group control"},
        {4 << 8 | 1, "phase count"},
        {4 << 8 | 2, "phase config"},
        {4 << 8 | 3, "phase control"},
        {5 << 8 | 1, "detector count"},
        {5 << 8 | 2, "detector config"},
        {5 << 8 | 3, "detector data"},
        {6 << 8 | 1, "stage count"},
        {6 << 8 | 2, "stage config"},
        {6 << 8 | 3, "stage status"},
        {6 << 8 | 4, "stage control"},
        {7 << 8 | 1, "phase conflict"},
        {7 << 8 | 2, "green interval"},
        {8 << 8 | 2, "stage priority"},
        {8 << 8 | 5, "emergency"},
        {9 << 8 | 1, "plan count"},
        {9 << 8 | 2, "plan"},
        {11 << 8 | 1, "daily plan count"},
        {11 << 8 | 2, "daily plan"},
        {12 << 8 | 1, "annual plan count"},
        {12 << 8 | 2, "annual plan"},
        {13 << 8 | 1, "controller clock"},
        {13 << 8 | 2, "running state"},
        {17 << 8 | 1, "manual control"},
        {200 << 8 | 1, "GPS time calibration"},
        {201 << 8 | 2, "countdown display"},
        {201 << 8 | 3, "flash config"},
        {201 << 8 | 4, "jumper address"},
        {202 << 8 | 2, "crossing scheme"},
        {203 << 8 | 1, "running record"},
    };
    auto it = names.find(dataClass << 8 | object);
    return it == names.end() ? std::string_view{} : it->second;
}

// --- the view of one frame --------------------------------------------------------------

FrameView viewFrame(ByteView wire) {
    FrameView v;
    v.wire.assign(wire.begin(), wire.end());
    std::size_t i = 0;
    while (i < wire.size() && wire[i] == kPreambleByte) ++i;
    if (i > 0 && i < wire.size() && wire[i] != framex::kStartByte) {
        // Bytes in front of the start byte that are not all 0x55: the link keeps only the part
        // from the first start byte on.
        auto start = std::find(wire.begin() + i, wire.end(), framex::kStartByte);
        i = static_cast<std::size_t>(start - wire.begin());
    }
    if (i > 0) {
        v.preamble = i;
        v.spans.push_back({"preamble", 0, i});
    }
    if (i >= wire.size()) return v;
    const std::size_t base = i;
    // Unstuff as the link does, remembering where each escape byte was and which wire offset
    // every plain byte came from.
    std::vector<std::size_t> from;
    from.reserve(wire.size() - base);
    v.plain.push_back(wire[base]);
    from.push_back(base);
    for (std::size_t k = base + 1; k < wire.size(); ++k) {
        if (k + 1 < wire.size() && wire[k] == framex::kEscapeByte) {
            v.stuffing.push_back(k);
            ++k;
        }
        v.plain.push_back(wire[k]);
        from.push_back(k);
    }
    const auto& p = v.plain;
    const std::size_t n = p.size();
    v.looksLikeFrame = n >= framex::kMinFrameSize && p.front() == framex::kStartByte &&
                       p.back() == framex::kEndByte;
    // A span over plain bytes [a, a+len) marked on the wire.
    auto mark = [&](std::string field, std::size_t a, std::size_t len) {
        if (len == 0 || a >= n) return;
        len = std::min(len, n - a);
        std::size_t ws = from[a], we = from[a + len - 1] + 1;
        v.spans.push_back({std::move(field), ws, we - ws});
    };
    // The heartbeat frame has no item count: 16 bytes with type 0x70.
    const bool heartbeat = n == framex::kMinFrameSize - 1 && p[0] == framex::kStartByte &&
                           p[12] == framex::kHeartbeat && p[n - 1] == framex::kEndByte;
    if (n < framex::kMinFrameSize && !heartbeat) {
        mark("garbled", 0, n);
        return v;
    }
    if (heartbeat) v.looksLikeFrame = true;
    v.crcCarried = static_cast<std::uint16_t>(p[n - 3] << 8 | p[n - 2]);
    v.crcComputed = framex::crc16(ByteView(p).subspan(1, n - 4));
    v.crcOk = v.crcCarried == v.crcComputed;
    v.frame = framex::Frames2Struct(p);
    if (heartbeat && v.crcOk) {
        framex::FrameModel f;
        f.StartCode = p[0];
        f.Length = {p[1], p[2]};
        f.Version = {p[3], p[4]};
        f.HostID = p[5];
        f.TscID = {p[6], p[7], p[8], p[9]};
        f.IntersectionID = p[10];
        f.FrameIndex = p[11];
        f.FrameType = p[12];
        f.Crc = {p[13], p[14]};
        f.End = p[15];
        v.frame = f;
    }
    mark("start", 0, 1);
    mark("length", 1, 2);
    mark("version", 3, 2);
    mark("host", 5, 1);
    mark("controller", 6, 4);
    mark("intersection", 10, 1);
    mark("index", 11, 1);
    mark("type", 12, 1);
    if (!heartbeat) mark("items", 13, 1);
    // Items as the decoder walks them, within the item area.
    std::size_t at = 14;
    const std::size_t itemEnd = n - 3;
    for (int k = 0; !heartbeat && k < p[13] && at + 6 <= itemEnd; ++k) {
        std::size_t len = std::size_t{p[at + 1]} + 2;
        mark("item " + std::to_string(k + 1), at, std::min(len, itemEnd - at));
        at += len;
    }
    mark("crc", n - 3, 2);
    mark("end", n - 1, 1);
    return v;
}

TraceOutcome outcomeOf(const TraceExchange& e, const FrameView& reply) {
    if (e.sendFailed) return TraceOutcome::LinkError;
    if (e.received.empty()) return TraceOutcome::Timeout;
    if (reply.looksLikeFrame && !reply.crcOk) return TraceOutcome::CrcError;
    if (!reply.frame) return TraceOutcome::Garbled;
    auto t = reply.frame->FrameType;
    if (t == framex::kQueryError || t == framex::kSetError) return TraceOutcome::ErrorReply;
    if (reply.preamble > 0) return TraceOutcome::Preamble;
    return TraceOutcome::Reply;
}

// --- rows ---------------------------------------------------------------------------------

namespace {

nlohmann::json itemJson(const framex::FrameData& d) {
    char addr[24];
    std::snprintf(addr, sizeof addr, "%u.%u.%u.%u", d.DataType, d.ObjID, d.PropertyID, d.ItemID);
    nlohmann::json j{{"address", addr},
                     {"name", std::string(objectName(d.DataType, d.ObjID))},
                     {"value", hexOf(d.ItemValue)}};
    if (!d.ItemValue.empty() && d.ItemValue.size() <= 4) {
        std::uint64_t v = 0;
        for (auto b : d.ItemValue) v = v << 8 | b;
        j["number"] = v;
    }
    return j;
}

}  // namespace

nlohmann::json frameRow(const TraceExchange& e, bool reply, const FrameView& view) {
    const std::int64_t at = reply && e.roundTripUs >= 0 ? e.sentAtUs + e.roundTripUs : e.sentAtUs;
    nlohmann::json row{
        {"seq", e.seq * 2 + (reply ? 1 : 0)},
        {"time", isoTime(at)},
        {"time_us", at},
        {"direction", reply ? "receive" : "send"},
        {"link", e.serial ? "serial" : "udp"},
        {"operation", e.operation},
        {"outcome", reply ? std::string(outcomeName(outcomeOf(e, view)))
                          : std::string(e.sendFailed ? "link_error" : "sent")},
        {"round_trip_ms",
         e.roundTripUs < 0 ? nlohmann::json() : nlohmann::json(e.roundTripUs / 1000.0)},
        {"bytes", view.wire.size()},
    };
    if (reply && !e.error.empty()) row["error"] = e.error;
    if (view.frame) {
        row["type"] = view.frame->FrameType;
        row["type_name"] = std::string(frameTypeName(view.frame->FrameType));
        nlohmann::json items = nlohmann::json::array();
        for (const auto& d : view.frame->Data) items.push_back(itemJson(d));
        row["items"] = std::move(items);
    } else {
        row["type"] = nullptr;
        row["type_name"] = nullptr;
        row["items"] = nlohmann::json::array();
    }
    if (e.truncated) row["truncated"] = true;
    return row;
}

nlohmann::json frameDetail(const TraceExchange& e, bool reply, const FrameView& view) {
    auto row = frameRow(e, reply, view);
    row["hex"] = hexOf(view.wire);
    row["plain"] = hexOf(view.plain);
    row["stuffing"] = view.stuffing;
    row["preamble"] = view.preamble;
    row["crc_ok"] = view.crcOk;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%04X", view.crcCarried);
    row["crc"] = view.looksLikeFrame ? nlohmann::json(crc) : nlohmann::json();
    std::snprintf(crc, sizeof crc, "%04X", view.crcComputed);
    row["crc_computed"] = view.looksLikeFrame ? nlohmann::json(crc) : nlohmann::json();
    nlohmann::json spans = nlohmann::json::array();
    for (const auto& s : view.spans)
        spans.push_back({{"field", s.field}, {"start", s.start}, {"length", s.length}});
    row["spans"] = std::move(spans);
    if (view.frame) {
        const auto& f = *view.frame;
        char tsc[16];
        std::snprintf(tsc, sizeof tsc, "%u",
                      static_cast<unsigned>(f.TscID[0] << 24 | f.TscID[1] << 16 | f.TscID[2] << 8 |
                                            f.TscID[3]));
        row["fields"] = {{"length", f.Length[0] << 8 | f.Length[1]},
                         {"version", hexOf(f.Version)},
                         {"host", f.HostID},
                         {"controller", tsc},
                         {"intersection", f.IntersectionID},
                         {"index", f.FrameIndex},
                         {"item_count", f.DataNum}};
    }
    return row;
}

// --- the ring ------------------------------------------------------------------------------

TraceRing::TraceRing(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void TraceRing::setDefaultCapacity(std::size_t n) {
    gDefaultCapacity = std::max<std::size_t>(n, 1);
}
std::size_t TraceRing::defaultCapacity() {
    return gDefaultCapacity.load();
}

void TraceRing::begin(bool serial) {
    // Only the exchange touches pending_, and exchanges on one client never overlap.
    pending_.serial = serial;
    pending_.sent.clear();
    pending_.received.clear();
    pending_.chunks = {};
    pending_.chunkCount = 0;
    pending_.truncated = false;
    pending_.error.clear();
    pending_.sendFailed = false;
    pending_.roundTripUs = -1;
    pending_.outcome = -1;
    // The times are taken by sent(): an exchange that writes nothing is not kept.
    pending_.operation = TraceOperation::current();
    active_ = true;
}

void TraceRing::sent(ByteView bytes, const Status& result,
                     std::chrono::steady_clock::time_point startedAt) {
    if (!active_) return;
    pending_.sentAtUs = nowUs() - std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - startedAt)
                                      .count();
    sentAt_ = startedAt;
    auto keep = std::min(bytes.size(), kTraceBytes);
    pending_.sent.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    if (keep < bytes.size()) pending_.truncated = true;
    if (!result) {
        pending_.sendFailed = true;
        pending_.error = result.error().text;
    }
}

void TraceRing::received(ByteView bytes) {
    if (!active_ || bytes.empty()) return;
    pending_.roundTripUs = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - sentAt_)
                               .count();
    auto room = kTraceBytes - pending_.received.size();
    auto keep = std::min(bytes.size(), room);
    if (keep < bytes.size()) pending_.truncated = true;
    if (keep == 0) return;
    pending_.received.insert(pending_.received.end(), bytes.begin(),
                             bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    if (pending_.chunkCount < kTraceChunks)
        pending_.chunks[pending_.chunkCount++] = static_cast<std::uint16_t>(keep);
    else
        pending_.chunks[kTraceChunks - 1] =
            static_cast<std::uint16_t>(pending_.chunks[kTraceChunks - 1] + keep);
}

void TraceRing::failed(const std::string& error) {
    if (active_ && pending_.error.empty()) pending_.error = error;
}

void TraceRing::commit() {
    if (!active_) return;
    active_ = false;
    if (pending_.sent.empty() && !pending_.sendFailed) return;  // nothing went on the line
    std::lock_guard lock(m_);
    pending_.seq = next_++;
    if (slots_.size() < capacity_) {
        slots_.push_back(pending_);
        return;
    }
    auto& slot = slots_[(pending_.seq - 1) % capacity_];
    // Swapping hands the evicted exchange's buffers back to pending_: once the ring is full it
    // allocates nothing.
    std::swap(slot, pending_);
}

std::vector<TraceExchange> TraceRing::since(std::uint64_t after) const {
    std::lock_guard lock(m_);
    std::vector<TraceExchange> out;
    const std::uint64_t last = next_ - 1;
    const std::uint64_t oldest = last >= capacity_ ? last - capacity_ + 1 : 1;
    const std::uint64_t first = std::max(after + 1, oldest);
    if (first <= last) out.reserve(last - first + 1);
    for (std::uint64_t s = first; s <= last; ++s) out.push_back(slots_[(s - 1) % capacity_]);
    return out;
}

std::optional<TraceExchange> TraceRing::at(std::uint64_t seq) const {
    std::lock_guard lock(m_);
    const std::uint64_t last = next_ - 1;
    if (seq == 0 || seq > last || last - seq >= capacity_) return std::nullopt;
    return slots_[(seq - 1) % capacity_];
}

nlohmann::json TraceRing::counts() const {
    std::array<int, 7> n{};
    {
        std::lock_guard lock(m_);
        for (const auto& e : slots_) {
            if (e.outcome < 0)
                e.outcome = static_cast<std::int8_t>(outcomeOf(e, viewFrame(e.received)));
            ++n[static_cast<std::size_t>(e.outcome)];
        }
    }
    nlohmann::json out = nlohmann::json::object();
    for (std::size_t i = 0; i < n.size(); ++i)
        out[std::string(outcomeName(static_cast<TraceOutcome>(i)))] = n[i];
    return out;
}

std::uint64_t TraceRing::lastSeq() const {
    std::lock_guard lock(m_);
    return next_ - 1;
}

void TraceRing::setEndpoints(std::string local, std::string peer) {
    std::lock_guard lock(m_);
    local_ = std::move(local);
    peer_ = std::move(peer);
}

std::pair<std::string, std::string> TraceRing::endpoints() const {
    std::lock_guard lock(m_);
    return {local_, peer_};
}

// --- operation label ------------------------------------------------------------------------

TraceOperation::TraceOperation(std::string name) : previous_(std::move(tCurrentOperation)) {
    tCurrentOperation = std::move(name);
}
TraceOperation::~TraceOperation() {
    tCurrentOperation = std::move(previous_);
}
const std::string& TraceOperation::current() {
    return tCurrentOperation;
}

// --- the recording link ---------------------------------------------------------------------

namespace {

class RecordedLink final : public Link {
  public:
    RecordedLink(std::unique_ptr<Link> inner, std::shared_ptr<TraceRing> ring)
        : inner_(std::move(inner)), ring_(std::move(ring)) {
        ring_->setEndpoints(inner_->localAddress(), inner_->peerAddress());
    }
    Status send(ByteView bytes) override {
        const auto startedAt = std::chrono::steady_clock::now();
        auto r = inner_->send(bytes);
        ring_->sent(bytes, r, startedAt);
        return r;
    }
    Result<std::size_t> receive(std::span<std::uint8_t> buffer,
                                std::chrono::milliseconds wait) override {
        auto n = inner_->receive(buffer, wait);
        if (n)
            ring_->received(ByteView(buffer.data(), *n));
        else
            ring_->failed(n.error().text);
        return n;
    }
    std::vector<Bytes> drain() override { return inner_->drain(); }
    void close() override { inner_->close(); }
    std::string localAddress() const override { return inner_->localAddress(); }
    std::string peerAddress() const override { return inner_->peerAddress(); }

  private:
    std::unique_ptr<Link> inner_;
    std::shared_ptr<TraceRing> ring_;
};

}  // namespace

std::unique_ptr<Link> recordedLink(std::unique_ptr<Link> link, std::shared_ptr<TraceRing> ring) {
    if (!link) return link;
    return std::make_unique<RecordedLink>(std::move(link), std::move(ring));
}

// --- export -------------------------------------------------------------------------------

namespace {

void le16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(Bytes& out, std::uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}
void be16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

struct Endpoint {
    std::array<std::uint8_t, 4> ip{};
    std::uint16_t port = 0;
};

// "a.b.c.d:port"; anything else (a serial port, an IPv6 address) gives 0.0.0.0:0.
Endpoint parseEndpoint(const std::string& s) {
    Endpoint e;
    unsigned a, b, c, d, port;
    char tail;
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &tail) == 5 && a < 256 &&
        b < 256 && c < 256 && d < 256 && port < 65536) {
        e.ip = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
        e.port = static_cast<std::uint16_t>(port);
    }
    return e;
}

constexpr std::uint32_t kLinkRawIpv4 = 101;  // LINKTYPE_RAW
constexpr std::uint32_t kLinkUser0 = 147;    // LINKTYPE_USER0

void pcapRecord(Bytes& out, std::int64_t us, ByteView packet) {
    le32(out, static_cast<std::uint32_t>(us / 1000000));
    le32(out, static_cast<std::uint32_t>(us % 1000000));
    le32(out, static_cast<std::uint32_t>(packet.size()));
    le32(out, static_cast<std::uint32_t>(packet.size()));
    out.insert(out.end(), packet.begin(), packet.end());
}

Bytes udpPacket(const Endpoint& from, const Endpoint& to, ByteView payload, std::uint16_t id) {
    Bytes p;
    const std::size_t total = 20 + 8 + payload.size();
    p.reserve(total);
    p.push_back(0x45);  // IPv4, 20-byte header
    p.push_back(0);
    be16(p, static_cast<std::uint32_t>(total));
    be16(p, id);
    be16(p, 0x4000);  // don't fragment
    p.push_back(64);  // time to live
    p.push_back(17);  // UDP
    be16(p, 0);       // checksum, filled below
    p.insert(p.end(), from.ip.begin(), from.ip.end());
    p.insert(p.end(), to.ip.begin(), to.ip.end());
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) sum += std::uint32_t{p[i]} << 8 | p[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    p[10] = static_cast<std::uint8_t>(~sum >> 8);
    p[11] = static_cast<std::uint8_t>(~sum);
    be16(p, from.port);
    be16(p, to.port);
    be16(p, static_cast<std::uint32_t>(8 + payload.size()));
    be16(p, 0);  // no UDP checksum (allowed over IPv4)
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

}  // namespace

Bytes toPcap(const std::vector<TraceExchange>& exchanges, const std::string& local,
             const std::string& peer) {
    bool serial = !exchanges.empty() && exchanges.front().serial;
    Bytes out;
    le32(out, 0xA1B2C3D4);  // microsecond timestamps
    le16(out, 2);
    le16(out, 4);
    le32(out, 0);
    le32(out, 0);
    le32(out, 65535);
    le32(out, serial ? kLinkUser0 : kLinkRawIpv4);
    const Endpoint me = parseEndpoint(local), them = parseEndpoint(peer);
    std::uint16_t ipId = 1;
    for (const auto& e : exchanges) {
        if (e.sent.empty()) continue;
        auto replyAt = e.roundTripUs >= 0 ? e.sentAtUs + e.roundTripUs : e.sentAtUs;
        if (serial) {
            pcapRecord(out, e.sentAtUs, e.sent);
            if (!e.received.empty()) pcapRecord(out, replyAt, e.received);
            continue;
        }
        pcapRecord(out, e.sentAtUs, udpPacket(me, them, e.sent, ipId++));
        // Each datagram of the reply its own packet.
        std::size_t at = 0;
        for (std::size_t c = 0; c < e.chunkCount; ++c) {
            ByteView d(e.received.data() + at, e.chunks[c]);
            pcapRecord(out, replyAt, udpPacket(them, me, d, ipId++));
            at += e.chunks[c];
        }
    }
    return out;
}

std::string toJsonLines(const std::vector<TraceExchange>& exchanges) {
    std::string out;
    for (const auto& e : exchanges) {
        auto req = viewFrame(e.sent);
        auto rep = viewFrame(e.received);
        for (bool reply : {false, true}) {
            auto row = frameRow(e, reply, reply ? rep : req);
            row["hex"] = hexOf(reply ? rep.wire : req.wire);
            out += row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            out += '\n';
        }
    }
    return out;
}

std::optional<TraceFormat> traceFormatOf(std::string_view path) {
    auto ends = [&](std::string_view tail) {
        return path.size() > tail.size() && path.substr(path.size() - tail.size()) == tail;
    };
    if (ends(".pcap")) return TraceFormat::Pcap;
    if (ends(".jsonl")) return TraceFormat::JsonLines;
    return std::nullopt;
}

std::string exportTrace(const TraceRing& ring, TraceFormat format) {
    auto all = ring.since(0);
    if (format == TraceFormat::JsonLines) return toJsonLines(all);
    auto [local, peer] = ring.endpoints();
    auto bytes = toPcap(all, local, peer);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace quorvel::kv4590
