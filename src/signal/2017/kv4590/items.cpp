#include "signal/2017/kv4590/items.hpp"

namespace quorvel::kv4590 {

std::optional<std::int64_t> firstByte(const framex::FrameData& item) {
    if (item.ItemValue.empty()) return std::nullopt;
    return item.ItemValue[0];
}

std::int64_t signedValue(const framex::FrameData& item) {
    return bytex::BytesToInt(item.ItemValue, true).value_or(0);
}

Result<std::vector<framex::FrameData>> queryEach(UdpClient& client,
                                                 const std::vector<Address>& addresses,
                                                 ReplyTest test, std::string_view errorWord) {
    std::vector<framex::FrameData> items;
    for (auto a : addresses) {
        auto reply = query(client, {a}, test, errorWord);
        if (!reply) return std::unexpected(reply.error());
        if (reply->Data.empty()) return fail(std::string(errorWord));
        for (auto& d : reply->Data) items.push_back(std::move(d));
    }
    return items;
}

}  // namespace quorvel::kv4590
