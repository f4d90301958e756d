#include "signal/2017/kv4590/request.hpp"

namespace quorvel::kv4590 {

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
    auto frame = buildRequest(client.IdByte, frameType, std::move(items)).ToByte();
    client.countFrame();
    auto raw = client.isSerial() ? client.RequestTimeOut(frame, wait.serialMs)
                                 : client.RequestTimeOutUdp(frame, wait.udpSeconds);
    if (!raw) return std::unexpected(raw.error());
    // An empty reply decodes to nothing, with the decoder's diagnostic like any refused one.
    return framex::Frames2Struct(*raw);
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
