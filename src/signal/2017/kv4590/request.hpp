#pragma once
// The one request/reply pattern every controller operation follows. An operation is a short
// description: the items it asks or sets, the reply test it applies, and the converter of the
// reply's items into its record.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "bytex/bytex.hpp"
#include "signal/2017/framex/frame.hpp"
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::kv4590 {

// DataType.ObjID.PropertyID.ItemID; attribute or element 0 in a query asks for all of them.
struct Address {
    std::uint8_t DataType = 0;
    std::uint8_t ObjID = 0;
    std::uint8_t PropertyID = 0;
    std::uint8_t ItemID = 0;
};

enum class ReplyTest {
    Query,        // refused when nothing decoded or 0x21
    StrictQuery,  // only 0x20 accepted
    Set,          // refused when nothing decoded or 0x41
    StrictSet,    // only 0x40 accepted
    Decoded,      // anything that decodes
};

inline constexpr std::string_view kReadError = "read error";
inline constexpr std::string_view kWriteError = "write error";
inline constexpr std::string_view kSetError = "set error";

// The waits of one exchange; only the clock-calibration and time-zone writes lengthen them.
struct Wait {
    int serialMs = 200;
    int udpSeconds = 3;
};

framex::FrameData queryItem(Address a);
framex::FrameData setItem(Address a, bytex::Bytes value);

// A request as every operation sends it: version 00 00, host 1, the client's id, intersection 1,
// frame index 1.
framex::FrameModel buildRequest(const std::array<std::uint8_t, 4>& tscId, std::uint8_t frameType,
                                std::vector<framex::FrameData> items);

bool passes(ReplyTest test, const std::optional<framex::FrameModel>& reply);

// Build, encode, exchange and decode: a link error, or the decoded reply (nothing when the
// reply was empty or failed its CRC).
Result<std::optional<framex::FrameModel>> transact(UdpClient& client, std::uint8_t frameType,
                                                   std::vector<framex::FrameData> items,
                                                   Wait wait = {});

// transact, then the reply test. A link error comes back unchanged; a refused
// reply as `errorWord`.
Result<framex::FrameModel> exchange(UdpClient& client, std::uint8_t frameType,
                                    std::vector<framex::FrameData> items, ReplyTest test,
                                    std::string_view errorWord, Wait wait = {});

// One query of the addresses in one frame, with the reply test. Under a whole configuration
// read (signal::ManyItemReads) it may be answered from what was read ahead.
Result<framex::FrameModel> query(UdpClient& client, const std::vector<Address>& addresses,
                                 ReplyTest test = ReplyTest::Query,
                                 std::string_view errorWord = kReadError);

inline Status set(UdpClient& client, std::vector<framex::FrameData> items,
                  ReplyTest test = ReplyTest::Set, std::string_view errorWord = kWriteError,
                  Wait wait = {}) {
    auto r = exchange(client, framex::kSet, std::move(items), test, errorWord, wait);
    if (!r) return std::unexpected(r.error());
    return {};
}

// The value of the reply's i-th item when it has at least `minSize` bytes; converters use this
// so that a short or missing item ends the operation with its read error, never a read past it.
std::optional<bytex::ByteView> valueAt(const framex::FrameModel& reply, std::size_t i,
                                       std::size_t minSize = 0);
// Unsigned big-endian number of a value of 1, 2 or 4 bytes at item i.
std::optional<std::int64_t> numberAt(const framex::FrameModel& reply, std::size_t i,
                                     std::size_t width);

// Whether the items can be encoded in one frame: at most 255 items, no value over 251 bytes.
// Operations refuse what does not fit before sending, as the encoder cannot carry it.
inline bool fitsFrame(const std::vector<framex::FrameData>& items) {
    if (items.size() > framex::kMaxItems) return false;
    for (const auto& item : items)
        if (item.ItemValue.size() > framex::kMaxValueSize) return false;
    return true;
}

// One query, converted. `convert` takes the accepted reply and returns the record, or nothing
// when the reply lacks what it needs (then the operation fails with `errorWord`).
template <class F>
auto read(UdpClient& client, const std::vector<Address>& addresses, F convert,
          ReplyTest test = ReplyTest::Query, std::string_view errorWord = kReadError)
    -> Result<typename std::invoke_result_t<F, const framex::FrameModel&>::value_type> {
    auto reply = query(client, addresses, test, errorWord);
    if (!reply) return std::unexpected(reply.error());
    auto value = convert(*reply);
    if (!value) return fail(std::string(errorWord));
    return std::move(*value);
}

// One query per address, one item a frame, in order; stops at the first failure and returns no
// partial result.
template <class F>
auto readEach(UdpClient& client, const std::vector<Address>& addresses, F convert,
              ReplyTest test = ReplyTest::Query, std::string_view errorWord = kReadError)
    -> Result<
        std::vector<typename std::invoke_result_t<F, const framex::FrameModel&>::value_type>> {
    std::vector<typename std::invoke_result_t<F, const framex::FrameModel&>::value_type> out;
    out.reserve(addresses.size());
    for (auto a : addresses) {
        auto v = read(client, {a}, convert, test, errorWord);
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}

// The items that answer each address, one list per address in the order asked. One query per
// address, one item a frame; but while a signal::ManyItemReads lives on this thread, as many
// addresses a frame as fit one: at most 255 items, a request and a reply within
// `kManyItemFrameBytes` (`valueBytes` bounds the value of one reply item). A controller that
// answers such a query with an error reply, or with a reply that does not answer every address
// asked, is asked one item a frame from then on, that query included, until the program
// restarts. Stops at the first failure with no partial result; a reply without items is
// refused with `errorWord` unless `emptyAnswers`. `valueBytes` 0 keeps one item a frame always.
Result<std::vector<std::vector<framex::FrameData>>> queryByAddress(
    UdpClient& client, const std::vector<Address>& addresses, std::size_t valueBytes,
    ReplyTest test = ReplyTest::Query, std::string_view errorWord = kReadError,
    bool emptyAnswers = false);

// The unescaped size a many-item request or reply is kept within: with every byte stuffed it
// would still be a fifth over one read of 1024 bytes only, so a reply with room for a wake-up
// preamble comes in one read on any controller that stuffs what it should.
inline constexpr std::size_t kManyItemFrameBytes = 768;

// From now on, until the program restarts, the controller on this client's link is asked one
// item a frame, as after a refused many-item query (and for comparisons with that).
void askOneItemAFrame(const UdpClient& client);
// Whether it is.
bool asksOneItemAFrame(const UdpClient& client);

// A frame's bytes around its items (start, header, CRC, end), and one item's before its value.
inline constexpr std::size_t kFrameOverheadBytes = 17;
inline constexpr std::size_t kItemHeaderBytes = 6;

// The most bytes a many-item request to this client's controller may have: a whole frame, or
// with the fixed wait what leaves the line within half of it.
std::size_t manyItemRequestBytes(const UdpClient& client);

// Each reply item to the first asked address it answers, one list per address; nothing when an
// address is left unanswered.
std::optional<std::vector<std::vector<framex::FrameData>>> sortByAddress(
    std::vector<framex::FrameData> items, const Address* asked, std::size_t count);

// Whether an asked address is answered by a reply item (attribute or element 0 asks for all).
bool answers(const framex::FrameData& item, Address asked);

// One set per item, one item a frame, in order; stops at the first failure. Items already
// written stay applied on the controller.
Status writeEach(UdpClient& client, std::vector<framex::FrameData> items,
                 ReplyTest test = ReplyTest::Set, std::string_view errorWord = kWriteError);

}  // namespace quorvel::kv4590
