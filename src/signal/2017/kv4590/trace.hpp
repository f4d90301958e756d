#pragma once
// The protocol trace of one client: the last exchanges as they were on the line, kept in a
// bounded ring, always on. Recording only copies bytes into buffers the ring reuses; decoding
// a frame into its view happens when someone looks (the pages, an export), never in the
// exchange itself.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytex/bytex.hpp"
#include "signal/2017/framex/frame.hpp"
#include "signal/2017/kv4590/link.hpp"

namespace quorvel::kv4590 {

// Exchanges a ring keeps unless told otherwise.
inline constexpr std::size_t kTraceExchanges = 2000;
// Bytes kept of each direction of one exchange; more is cut and marked truncated. A reply
// read is at most 1024 bytes; a serial reply completed by further reads may be longer.
inline constexpr std::size_t kTraceBytes = 2048;
// Datagrams (or serial reads bringing bytes) told apart in one exchange's reply bytes.
inline constexpr std::size_t kTraceChunks = 4;

// One exchange as it was on the line.
struct TraceExchange {
    std::uint64_t seq = 0;          // 1, 2, ... within the ring
    std::int64_t sentAtUs = 0;      // wall clock, microseconds since 1970
    std::int64_t roundTripUs = -1;  // send to the last bytes received; -1 when none came
    bool serial = false;
    std::string operation;  // what sent it: a bound method, a command, "Heart"
    bytex::Bytes sent;      // stuffed, as written
    bytex::Bytes received;  // every byte read, concatenated, as read
    std::array<std::uint16_t, kTraceChunks> chunks{};  // sizes of the reads in `received`
    std::uint8_t chunkCount = 0;
    bool truncated = false;
    std::string error;  // the link's error text, when the exchange failed there
    bool sendFailed = false;
    mutable std::int8_t outcome = -1;  // TraceOutcome, worked out when first asked for
};

// What became of an exchange, from its bytes alone.
enum class TraceOutcome { Reply, Timeout, CrcError, ErrorReply, Preamble, Garbled, LinkError };
std::string_view outcomeName(TraceOutcome o);

// The name of a frame type ("query", "query reply", ...); "unknown" for others.
std::string_view frameTypeName(std::uint8_t type);
// The name of an object by its class and object number, from the object tables; empty when
// the object is not one this program uses.
std::string_view objectName(std::uint8_t dataClass, std::uint8_t object);

// A marked byte range of a frame's wire form.
struct TraceSpan {
    std::string field;  // "preamble", "start", "length", ..., "item 1", "crc", "end", "trailing"
    std::size_t start = 0;
    std::size_t length = 0;
};

// One frame's wire bytes taken apart. Pure: tested without sockets.
struct FrameView {
    bytex::Bytes wire;                        // as on the line
    std::size_t preamble = 0;                 // 0x55 bytes before the start byte
    std::vector<std::size_t> stuffing;        // wire offsets of the escape bytes
    bytex::Bytes plain;                       // unstuffed frame (from the start byte on)
    std::optional<framex::FrameModel> frame;  // decoded when the CRC checks
    bool looksLikeFrame = false;              // starts 7E, ends 7D, at least 17 bytes
    bool crcOk = false;
    std::uint16_t crcCarried = 0, crcComputed = 0;
    std::vector<TraceSpan> spans;  // over `wire`
};
FrameView viewFrame(bytex::ByteView wire);

// The outcome of an exchange: the link's failure, else from the reply's view.
TraceOutcome outcomeOf(const TraceExchange& e, const FrameView& reply);

// JSON of one frame (a row of the trace): seq*2 for the request, seq*2+1 for the reply.
nlohmann::json frameRow(const TraceExchange& e, bool reply, const FrameView& view);
// The row's fields and hex with their spans, for a row opened in the panel.
nlohmann::json frameDetail(const TraceExchange& e, bool reply, const FrameView& view);

class TraceRing {
  public:
    explicit TraceRing(std::size_t capacity = defaultCapacity());

    // The capacity given to rings made from now on (the command-line client keeps a whole run).
    static void setDefaultCapacity(std::size_t n);
    static std::size_t defaultCapacity();

    // Recording, by the exchange (which holds the client's lock, so one at a time).
    void begin(bool serial);
    // `startedAt`: when the write began (the round trip counts from there).
    void sent(bytex::ByteView bytes, const Status& result,
              std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now());
    void received(bytex::ByteView bytes);
    void failed(const std::string& error);
    void commit();

    // Copies of the exchanges with seq > after, oldest first.
    std::vector<TraceExchange> since(std::uint64_t after) const;
    std::uint64_t lastSeq() const;
    // The exchange `seq`, when still in the ring.
    std::optional<TraceExchange> at(std::uint64_t seq) const;
    // Counts of outcomes over the ring, by outcome name; each exchange is decoded once.
    nlohmann::json counts() const;
    std::size_t capacity() const { return capacity_; }

    // The addresses of a UDP link ("ip:port" each); empty for serial ones.
    void setEndpoints(std::string local, std::string peer);
    std::pair<std::string, std::string> endpoints() const;

  private:
    mutable std::mutex m_;
    std::size_t capacity_;
    std::vector<TraceExchange> slots_;  // grows to capacity_, then is overwritten in turn
    std::uint64_t next_ = 1;
    TraceExchange pending_;
    std::chrono::steady_clock::time_point sentAt_;
    bool active_ = false;
    std::string local_, peer_;
};

// The name of what is exchanging on this thread, recorded with each exchange; set for the
// length of a scope (a bound method, a command-line operation, the heartbeat).
class TraceOperation {
  public:
    explicit TraceOperation(std::string name);
    ~TraceOperation();
    TraceOperation(const TraceOperation&) = delete;
    TraceOperation& operator=(const TraceOperation&) = delete;
    static const std::string& current();

  private:
    std::string previous_;
};

// Wraps a link so that every byte sent and received is recorded into `ring`.
std::unique_ptr<Link> recordedLink(std::unique_ptr<Link> link, std::shared_ptr<TraceRing> ring);

// One exchange's recording: begins on construction, commits on destruction.
class TraceScope {
  public:
    TraceScope(TraceRing& ring, bool serial) : ring_(ring) { ring_.begin(serial); }
    ~TraceScope() { ring_.commit(); }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

  private:
    TraceRing& ring_;
};

// Export. pcap: UDP exchanges as UDP/IPv4 packets between the link's addresses (raw IPv4
// link type), serial ones as user-data records (link type 147), one record per frame.
bytex::Bytes toPcap(const std::vector<TraceExchange>& exchanges, const std::string& local,
                    const std::string& peer);
// JSON lines: one frame a line.
std::string toJsonLines(const std::vector<TraceExchange>& exchanges);

enum class TraceFormat { Pcap, JsonLines };
// By the file name's ending: ".pcap" or ".jsonl"; nothing for any other.
std::optional<TraceFormat> traceFormatOf(std::string_view path);
// The whole ring in that form.
std::string exportTrace(const TraceRing& ring, TraceFormat format);

}  // namespace quorvel::kv4590
