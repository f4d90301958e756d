#pragma once
// Conversions shared by the phase, stage and plan objects.
#include <cstdint>
#include <vector>

#include "bytex/bytex.hpp"

namespace quorvel::kv4590 {

// A set of numbers 1..64 as one 64-bit big-endian number whose bit p-1 stands for p. Numbers
// outside 1..64 are ignored, duplicates count once; the empty set is eight zero bytes.
bytex::Bytes transform64Bit2Byte(const std::vector<std::int64_t>& numbers);

// The inverse, in descending order (64 first). Only the first 8 bytes are read; shorter input
// counts its missing low-order bytes as zero.
std::vector<std::int64_t> transformByte264Bit(bytex::ByteView bytes);

// Low 8 bits of each number, zero-filled to 16 entries, then the whole sequence reversed; a
// longer list is not cut, only reversed.
bytex::Bytes transformInt162Byte16(const std::vector<std::int64_t>& numbers);

// The slots 1..`slots` that no number of `carried` addresses, ascending: the table writes clear
// them. A number is compared by its low 8 bits, the element its frame goes to.
std::vector<std::int64_t> unlistedSlots(const std::vector<std::int64_t>& carried,
                                        std::int64_t slots);

}  // namespace quorvel::kv4590
