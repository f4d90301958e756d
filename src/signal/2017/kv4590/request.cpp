#include "signal/2017/kv4590/request.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "signal/2017/kv4590/read_ahead.hpp"

namespace quorvel::kv4590 {

namespace {

// Links of the controllers that refused a many-item query: asked one item a frame for the rest
// of the run, whichever client speaks to them.
std::mutex oneItemLinksLock;
std::set<std::string> oneItemLinks;

constexpr std::size_t kFixedWaitRequestBytes = 96;

// The next many-item query: from `first`, as many addresses as keep the request and the reply
// within a frame.
std::size_t batchEnd(const UdpClient& client, const std::vector<Address>& addresses,
                     std::size_t first, std::size_t valueBytes) {
    const std::size_t perItem = kItemHeaderBytes + valueBytes;
    const std::size_t byReply = (kManyItemFrameBytes - kFrameOverheadBytes) / perItem;
    const std::size_t byRequest =
        (manyItemRequestBytes(client) - kFrameOverheadBytes) / kItemHeaderBytes;
    const std::size_t most =
        std::max<std::size_t>(1, std::min({byReply, byRequest, framex::kMaxItems}));
    return std::min(addresses.size(), first + most);
}

}  // namespace

bool asksOneItemAFrame(const UdpClient& client) {
    std::lock_guard lock(oneItemLinksLock);
    return oneItemLinks.count(client.Addr) != 0;
}

std::size_t manyItemRequestBytes(const UdpClient& client) {
    // With the fixed wait the reply must have begun when the wait ends, so the request has to
    // be on its way within half of it: 96 bytes at 9600 baud.
    return client.isSerial() && client.fixedWait() ? kFixedWaitRequestBytes : kManyItemFrameBytes;
}

std::optional<std::vector<std::vector<framex::FrameData>>> sortByAddress(
    std::vector<framex::FrameData> items, const Address* asked, std::size_t count) {
    std::vector<std::vector<framex::FrameData>> out(count);
    for (auto& item : items)
        for (std::size_t i = 0; i < count; ++i)
            if (answers(item, asked[i])) {
                out[i].push_back(std::move(item));
                break;
            }
    for (const auto& list : out)
        if (list.empty()) return std::nullopt;
    return out;
}

void askOneItemAFrame(const UdpClient& client) {
    std::lock_guard lock(oneItemLinksLock);
    oneItemLinks.insert(client.Addr);
}

bool answers(const framex::FrameData& item, Address asked) {
    return item.DataType == asked.DataType && item.ObjID == asked.ObjID &&
           (asked.PropertyID == 0 || item.PropertyID == asked.PropertyID) &&
           (asked.ItemID == 0 || item.ItemID == asked.ItemID);
}

Result<std::vector<std::vector<framex::FrameData>>> queryByAddress(
    UdpClient& client, const std::vector<Address>& addresses, std::size_t valueBytes,
    ReplyTest test, std::string_view errorWord, bool emptyAnswers) {
    if (signal::ManyItemReads::readsAhead()) {
        auto ahead = answerAhead(client, addresses);
        if (!ahead) return std::unexpected(ahead.error());
        if (*ahead)
            if (auto sorted =
                    sortByAddress(std::move((*ahead)->Data), addresses.data(), addresses.size()))
                return std::move(*sorted);
    }
    std::vector<std::vector<framex::FrameData>> out;
    out.reserve(addresses.size());
    std::size_t next = 0;
    if (valueBytes > 0 && signal::ManyItemReads::active() && addresses.size() > 1 &&
        !asksOneItemAFrame(client)) {
        while (next < addresses.size()) {
            const std::size_t end = batchEnd(client, addresses, next, valueBytes);
            if (end - next == 1) break;  // a lone item goes in the frame it always had
            std::vector<framex::FrameData> items;
            for (std::size_t i = next; i < end; ++i) items.push_back(queryItem(addresses[i]));
            auto reply = transact(client, framex::kQuery, std::move(items));
            if (!reply) return std::unexpected(reply.error());
            if (!*reply) return fail(std::string(errorWord));
            std::optional<std::vector<std::vector<framex::FrameData>>> sorted;
            if ((*reply)->FrameType != framex::kQueryError && passes(test, *reply))
                sorted =
                    sortByAddress(std::move((*reply)->Data), addresses.data() + next, end - next);
            if (!sorted) {
                // Refused, or cut short: this controller is asked one item a frame, from here.
                SPDLOG_WARN("{} does not answer many-item queries; asking one item a frame",
                            client.Addr);
                askOneItemAFrame(client);
                break;
            }
            for (auto& list : *sorted) out.push_back(std::move(list));
            next = end;
        }
    }
    for (; next < addresses.size(); ++next) {
        auto reply = query(client, {addresses[next]}, test, errorWord);
        if (!reply) return std::unexpected(reply.error());
        if (reply->Data.empty() && !emptyAnswers) return fail(std::string(errorWord));
        out.push_back(std::move(reply->Data));
    }
    return out;
}

framex::FrameData queryItem(Address a) {
    framex::FrameData d;
    d.DataType = a.DataType;
    d.ObjID = a.ObjID;
    d.PropertyID = a.PropertyID;
    d.ItemID = a.ItemID;
    return d;
}

framex::FrameData setItem(Address a, bytex::Bytes value) {
    auto d = queryItem(a);
    d.ItemValue = std::move(value);
    return d;
}

framex::FrameModel buildRequest(const std::array<std::uint8_t, 4>& tscId, std::uint8_t frameType,
                                std::vector<framex::FrameData> items) {
    framex::FrameModel f;
    f.Version = {0x00, 0x00};
    f.HostID = 1;
    f.TscID = tscId;
    f.IntersectionID = 1;
    f.FrameIndex = 1;
    f.FrameType = frameType;
    f.Data = std::move(items);
    return f;
}

bool passes(ReplyTest test, const std::optional<framex::FrameModel>& reply) {
    if (!reply) return false;
    switch (test) {
        case ReplyTest::Query:
            return reply->FrameType != framex::kQueryError;
        case ReplyTest::StrictQuery:
            return reply->FrameType == framex::kQueryReply;
        case ReplyTest::Set:
            return reply->FrameType != framex::kSetError;
        case ReplyTest::StrictSet:
            return reply->FrameType == framex::kSetReply;
        case ReplyTest::Decoded:
            return true;
    }
    return false;
}

Result<std::optional<framex::FrameModel>> transact(UdpClient& client, std::uint8_t frameType,
                                                   std::vector<framex::FrameData> items,
                                                   Wait wait) {
    if (frameType != framex::kQuery && frameType != framex::kHeartbeat) forgetAhead(client);
    auto frame = buildRequest(client.IdByte, frameType, std::move(items)).ToByte();
    client.countFrame();
    auto raw = client.isSerial() ? client.RequestTimeOut(frame, wait.serialMs)
                                 : client.RequestTimeOutUdp(frame, wait.udpSeconds);
    if (!raw) return std::unexpected(raw.error());
    // An empty reply decodes to nothing, with the decoder's diagnostic like any refused one.
    return framex::Frames2Struct(*raw);
}

Result<framex::FrameModel> query(UdpClient& client, const std::vector<Address>& addresses,
                                 ReplyTest test, std::string_view errorWord) {
    if (signal::ManyItemReads::readsAhead()) {
        auto ahead = answerAhead(client, addresses);
        if (!ahead) return std::unexpected(ahead.error());
        if (*ahead) {
            if (!passes(test, *ahead)) return fail(std::string(errorWord));
            return std::move(**ahead);
        }
    }
    std::vector<framex::FrameData> items;
    items.reserve(addresses.size());
    for (auto a : addresses) items.push_back(queryItem(a));
    return exchange(client, framex::kQuery, std::move(items), test, errorWord);
}

Result<framex::FrameModel> exchange(UdpClient& client, std::uint8_t frameType,
                                    std::vector<framex::FrameData> items, ReplyTest test,
                                    std::string_view errorWord, Wait wait) {
    auto reply = transact(client, frameType, std::move(items), wait);
    if (!reply) return std::unexpected(reply.error());
    if (!passes(test, *reply)) return fail(std::string(errorWord));
    return std::move(**reply);
}

std::optional<bytex::ByteView> valueAt(const framex::FrameModel& reply, std::size_t i,
                                       std::size_t minSize) {
    if (i >= reply.Data.size()) return std::nullopt;
    const auto& v = reply.Data[i].ItemValue;
    if (v.size() < minSize) return std::nullopt;
    return bytex::ByteView(v);
}

std::optional<std::int64_t> numberAt(const framex::FrameModel& reply, std::size_t i,
                                     std::size_t width) {
    auto v = valueAt(reply, i, width);
    if (!v) return std::nullopt;
    auto n = bytex::BytesToInt(v->first(width), false);
    if (!n) return std::nullopt;
    return *n;
}

Status writeEach(UdpClient& client, std::vector<framex::FrameData> items, ReplyTest test,
                 std::string_view errorWord) {
    for (auto& item : items) {
        std::vector<framex::FrameData> one;
        one.push_back(std::move(item));
        if (auto r = set(client, std::move(one), test, errorWord); !r) return r;
    }
    return {};
}

}  // namespace quorvel::kv4590
