#pragma once
// Byte stuffing of a frame on the line: inside the start and end bytes, 0x5C, 0x7D and 0x7E are
// sent after an escape byte 0x5C. The link and the simulated controller both use it.
#include <cstdint>

#include "bytex/bytex.hpp"

namespace quorvel::framex {

constexpr std::uint8_t kEscapeByte = 0x5C;

// Stuffs (flag true) or unstuffs (flag false); the first and last byte are left alone.
bytex::Bytes escape(bytex::ByteView bytes, bool stuff);
// The same, reusing the buffer given: unstuffing never allocates, nor does stuffing a frame
// with nothing to escape or with room enough reserved (the encoder reserves it).
bytex::Bytes escape(bytex::Bytes&& bytes, bool stuff);

}  // namespace quorvel::framex
