#include "signal/2017/kv4590/transform.hpp"

#include <algorithm>

namespace quorvel::kv4590 {

bytex::Bytes transform64Bit2Byte(const std::vector<std::int64_t>& numbers) {
    std::uint64_t bits = 0;
    for (auto n : numbers)
        if (n >= 1 && n <= 64) bits |= std::uint64_t{1} << (n - 1);
    bytex::Bytes out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * (7 - i)));
    return out;
}

std::vector<std::int64_t> transformByte264Bit(bytex::ByteView bytes) {
    // Byte 0 is the most significant; a short value lacks its trailing (low) bytes.
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        std::uint64_t b = i < bytes.size() ? bytes[i] : 0;
        bits |= b << (8 * (7 - i));
    }
    std::vector<std::int64_t> out;
    for (int p = 64; p >= 1; --p)
        if (bits & (std::uint64_t{1} << (p - 1))) out.push_back(p);
    return out;
}

bytex::Bytes transformInt162Byte16(const std::vector<std::int64_t>& numbers) {
    bytex::Bytes out;
    out.reserve(std::max<std::size_t>(16, numbers.size()));
    for (auto n : numbers) out.push_back(static_cast<std::uint8_t>(n));
    while (out.size() < 16) out.push_back(0);
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<std::int64_t> unlistedSlots(const std::vector<std::int64_t>& carried,
                                        std::int64_t slots) {
    std::vector<std::int64_t> out;
    for (std::int64_t no = 1; no <= slots; ++no)
        if (std::none_of(carried.begin(), carried.end(),
                         [no](std::int64_t c) { return (c & 0xFF) == no; }))
            out.push_back(no);
    return out;
}

}  // namespace quorvel::kv4590
