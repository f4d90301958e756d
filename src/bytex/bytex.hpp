#pragma once
// Integer/byte conversions used to put numbers into item values and take them out again.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bytex/result.hpp"

namespace quorvel::bytex {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// 1, 2 or 4 bytes big-endian; 3 bytes are read as 4 with a zero in front (never negative).
Result<std::int64_t> BytesToInt(ByteView bytes, bool isSigned);
// Width 1 or 2: that many low bytes; width 3 and 4 both give the low 32 bits as 4 bytes.
Result<Bytes> IntToBytes(std::int64_t number, int width);
Result<Bytes> IntToBytesLe(std::int64_t number, int width);

// Upper-case hex pairs separated by single blanks ("7E 00 13").
std::string hex(ByteView bytes);

}  // namespace quorvel::bytex
