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

// kTables[k][x]: the register after a byte x entered at the top and k + 1 zero bytes followed,
// the contribution of one byte that has k more bytes behind it in an 8-byte block.
constexpr int kSlices = 8;
using Table = std::array<std::uint16_t, 256>;

constexpr std::array<Table, kSlices> makeTables() {
    std::array<Table, kSlices> t{};
    for (int i = 0; i < 256; ++i) t[0][i] = stepByte(static_cast<std::uint16_t>(i << 8), 0);
    for (int k = 1; k < kSlices; ++k)
        for (int i = 0; i < 256; ++i) {
            std::uint16_t prev = t[k - 1][i];
            t[k][i] = static_cast<std::uint16_t>(prev << 8) ^ t[0][prev >> 8];
        }
    return t;
}

constexpr auto kTables = makeTables();

}  // namespace

std::uint16_t crc16(bytex::ByteView bytes) {
    std::uint16_t reg = 0;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    // Eight bytes a step: the register folds into the first two, every byte then looks up its
    // own contribution independently of the others.
    for (; n >= kSlices; n -= kSlices, p += kSlices) {
        reg = kTables[7][(reg >> 8) ^ p[0]] ^ kTables[6][(reg & 0xFF) ^ p[1]] ^ kTables[5][p[2]] ^
              kTables[4][p[3]] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
              kTables[0][p[7]];
    }
    for (; n > 0; --n, ++p)
        reg = static_cast<std::uint16_t>(reg << 8) ^ kTables[0][(reg >> 8) ^ *p];
    return reg;
}

std::uint16_t crc16BitStep(bytex::ByteView bytes) {
    std::uint16_t reg = 0;
    for (auto b : bytes) reg = stepByte(reg, b);
    return reg;
}

}  // namespace quorvel::framex
