#pragma once
// CRC-16 of the frame: polynomial 0x1005, initial 0, MSB first, no reflection, no final XOR.
#include <cstdint>

#include "bytex/bytex.hpp"

namespace quorvel::framex {

// Table-driven form used by the codec (eight bytes a step).
std::uint16_t crc16(bytex::ByteView bytes);
// Definition form, one bit at a time; kept as the reference the table is checked against.
std::uint16_t crc16BitStep(bytex::ByteView bytes);

}  // namespace quorvel::framex
