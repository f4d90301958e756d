#pragma once
// Reading values out of reply items, and the two reply shapes the table objects use: one item
// asked per frame with all replies' items collected, and items grouped back into one record per
// element number.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "signal/2017/kv4590/request.hpp"

namespace quorvel::kv4590 {

// The first value byte, unsigned; nothing when the item carries no value.
std::optional<std::int64_t> firstByte(const framex::FrameData& item);

// The whole value as a signed big-endian number (1, 2 or 4 bytes; 3 with a zero in front);
// any other length is 0.
std::int64_t signedValue(const framex::FrameData& item);

// One query per address, one item a frame, in order; the items of all replies in order of
// arrival. Stops at the first failure with no partial result. A reply without any item is
// refused as well: it answers nothing of what was asked. With `valueBytes` (the largest value
// one reply item carries), snapshot reads ask many items a frame (queryByAddress).
Result<std::vector<framex::FrameData>> queryEach(UdpClient& client,
                                                 const std::vector<Address>& addresses,
                                                 ReplyTest test = ReplyTest::Query,
                                                 std::string_view errorWord = kReadError,
                                                 std::size_t valueBytes = 0);

// queryEach, then `convert` over the collected items; a converter that finds an item without
// the bytes it needs (nothing returned) fails the read with `errorWord`.
template <class F>
auto readItems(UdpClient& client, const std::vector<Address>& addresses, F convert,
               std::size_t valueBytes = 0, ReplyTest test = ReplyTest::Query,
               std::string_view errorWord = kReadError)
    -> Result<typename std::invoke_result_t<F, const std::vector<framex::FrameData>&>::value_type> {
    auto items = queryEach(client, addresses, test, errorWord, valueBytes);
    if (!items) return std::unexpected(items.error());
    auto value = convert(*items);
    if (!value) return fail(std::string(errorWord));
    return std::move(*value);
}

// One record per element number (ItemID), in order of first appearance. The first item of an
// element creates its record with `No` set; `apply(record, item)` fills the item's attribute
// and returns false when the item lacks the bytes it needs, which fails the whole walk.
template <class Record, class Apply>
std::optional<std::vector<Record>> groupByElement(const std::vector<framex::FrameData>& items,
                                                  Apply apply) {
    std::vector<Record> out;
    for (const auto& item : items) {
        Record* record = nullptr;
        for (auto& r : out)
            if (r.No == item.ItemID) record = &r;
        if (!record) {
            out.push_back(Record{});
            record = &out.back();
            record->No = item.ItemID;
        }
        if (!apply(*record, item)) return std::nullopt;
    }
    return out;
}

}  // namespace quorvel::kv4590
