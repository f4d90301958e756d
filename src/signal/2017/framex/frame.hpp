#pragma once
// One protocol frame as a record, and its unescaped byte form. Byte stuffing belongs to the
// link; the codec only ever sees unescaped frames. Stateless: callable from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bytex/bytex.hpp"

namespace quorvel::framex {

// Frame types.
inline constexpr std::uint8_t kQuery = 0x10;
inline constexpr std::uint8_t kQueryReply = 0x20;
inline constexpr std::uint8_t kQueryError = 0x21;
inline constexpr std::uint8_t kSet = 0x30;
inline constexpr std::uint8_t kSetReply = 0x40;
inline constexpr std::uint8_t kSetError = 0x41;
inline constexpr std::uint8_t kHeartbeat = 0x70;

inline constexpr std::uint8_t kStartByte = 0x7E;
inline constexpr std::uint8_t kEndByte = 0x7D;
// 14 header bytes, CRC and end byte.
inline constexpr std::size_t kMinFrameSize = 17;
inline constexpr std::size_t kMaxValueSize = 251;
inline constexpr std::size_t kMaxItems = 255;

struct FrameData {
    std::uint8_t DataIndex = 0;
    std::uint8_t DataLength = 0;  // 4 + value length
    std::uint8_t DataType = 0;
    std::uint8_t ObjID = 0;
    std::uint8_t PropertyID = 0;
    std::uint8_t ItemID = 0;
    bytex::Bytes ItemValue;

    bool operator==(const FrameData&) const = default;
};

struct FrameModel {
    std::uint8_t StartCode = 0;
    std::array<std::uint8_t, 2> Length{};  // Version through Crc, big-endian
    std::array<std::uint8_t, 2> Version{};
    std::uint8_t HostID = 0;
    std::array<std::uint8_t, 4> TscID{};
    std::uint8_t IntersectionID = 0;
    std::uint8_t FrameIndex = 0;
    std::uint8_t FrameType = 0;
    std::uint8_t DataNum = 0;
    std::vector<FrameData> Data;
    std::array<std::uint8_t, 2> Crc{};
    std::uint8_t End = 0;

    // Fills DataIndex, DataLength, DataNum and Length from the items.
    void setFrameLen();
    // The unescaped frame; calls setFrameLen first. Callers keep values within 251 bytes and
    // at most 255 items.
    bytex::Bytes ToByte();

    bool operator==(const FrameModel&) const = default;
};

// True when the CRC over offsets 1..n-4 equals the big-endian number at n-3.
bool FrameCheck(bytex::ByteView bytes);

// Decodes one unescaped frame; nothing for absent, short, truncated or CRC-failing input.
std::optional<FrameModel> Frames2Struct(bytex::ByteView bytes);

}  // namespace quorvel::framex
