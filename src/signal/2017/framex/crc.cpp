#include "signal/2017/framex/crc.hpp"

#include <array>

namespace quorvel::framex {
namespace {

constexpr std::uint16_t kPoly = 0x1005;

constexpr std::uint16_t stepByte(std::uint16_t reg, std::uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
        bool out = (reg & 0x8000) != 0;
        bool in = ((byte >> bit) & 1) != 0;
        reg = static_cast<std::uint16_t>(reg << 1);
        if (out != in) reg ^= kPoly;
    }
    return reg;
}

constexpr std::array<std::uint16_t, 256> makeTable() {
    std::array<std::uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = stepByte(static_cast<std::uint16_t>(i << 8), 0);
    return t;
}

constexpr auto kTable = makeTable();

}  // namespace

std::uint16_t crc16(bytex::ByteView bytes) {
    std::uint16_t reg = 0;
    for (auto b : bytes) reg = static_cast<std::uint16_t>(reg << 8) ^ kTable[(reg >> 8) ^ b];
    return reg;
}

std::uint16_t crc16BitStep(bytex::ByteView bytes) {
    std::uint16_t reg = 0;
    for (auto b : bytes) reg = stepByte(reg, b);
    return reg;
}

}  // namespace quorvel::framex
