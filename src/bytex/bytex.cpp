#include "bytex/bytex.hpp"

namespace quorvel::bytex {

Result<std::int64_t> BytesToInt(ByteView bytes, bool isSigned) {
    switch (bytes.size()) {
        case 1:
            return isSigned ? std::int64_t{static_cast<std::int8_t>(bytes[0])}
                            : std::int64_t{bytes[0]};
        case 2: {
            auto v = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
            return isSigned ? std::int64_t{static_cast<std::int16_t>(v)} : std::int64_t{v};
        }
        case 3:
            return std::int64_t{bytes[0]} << 16 | std::int64_t{bytes[1]} << 8 | bytes[2];
        case 4: {
            auto v = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                     std::uint32_t{bytes[2]} << 8 | bytes[3];
            return isSigned ? std::int64_t{static_cast<std::int32_t>(v)} : std::int64_t{v};
        }
        default:
            return fail("BytesToInt bytes lenth is invaild!");
    }
}

namespace {
int byteCount(int width) { return width == 1 ? 1 : width == 2 ? 2 : (width == 3 || width == 4) ? 4 : 0; }
}  // namespace

Result<Bytes> IntToBytes(std::int64_t number, int width) {
    int n = byteCount(width);
    if (n == 0) return fail("IntToBytes b param is invaild");
    Bytes out(n);
    auto u = static_cast<std::uint64_t>(number);
    for (int i = 0; i < n; ++i) out[n - 1 - i] = static_cast<std::uint8_t>(u >> (8 * i));
    return out;
}

Result<Bytes> IntToBytesLe(std::int64_t number, int width) {
    int n = byteCount(width);
    if (n == 0) return fail("IntToBytesLe b param is invaild");
    Bytes out(n);
    auto u = static_cast<std::uint64_t>(number);
    for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
    return out;
}

std::string hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

}  // namespace quorvel::bytex
