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
                                                 ReplyTest test, std::string_view errorWord,
                                                 std::size_t valueBytes) {
    auto answered = queryByAddress(client, addresses, valueBytes, test, errorWord);
    if (!answered) return std::unexpected(answered.error());
    std::vector<framex::FrameData> items;
    for (auto& list : *answered)
        for (auto& d : list) items.push_back(std::move(d));
    return items;
}

}  // namespace quorvel::kv4590
