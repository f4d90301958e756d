#include "signal/2017/framex/frame.hpp"

#include <algorithm>
#include <cstdio>

#include "signal/2017/framex/crc.hpp"

namespace quorvel::framex {

void FrameModel::setFrameLen() {
    unsigned length = 13;
    for (std::size_t i = 0; i < Data.size(); ++i) {
        auto& d = Data[i];
        d.DataIndex = static_cast<std::uint8_t>(i + 1);
        d.DataLength = static_cast<std::uint8_t>(d.ItemValue.size() + 4);
        length += d.DataLength + 2u;
    }
    DataNum = static_cast<std::uint8_t>(Data.size());
    Length = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

bytex::Bytes FrameModel::ToByte() {
    setFrameLen();
    std::size_t size = kMinFrameSize + 6 * Data.size();
    for (const auto& d : Data)
        if (d.DataLength > 4) size += d.ItemValue.size();
    bytex::Bytes out;
    // Room for the escapes a frame typically needs on the line too, so that stuffing it in
    // place does not allocate again.
    out.reserve(size + size / 16 + 8);
    out.resize(size);
    std::uint8_t* p = out.data();
    *p++ = kStartByte;
    *p++ = Length[0];
    *p++ = Length[1];
    *p++ = Version[0];
    *p++ = Version[1];
    *p++ = HostID;
    p = std::copy(TscID.begin(), TscID.end(), p);
    *p++ = IntersectionID;
    *p++ = FrameIndex;
    *p++ = FrameType;
    *p++ = DataNum;
    for (std::size_t i = 0; i < Data.size(); ++i) {
        const auto& d = Data[i];
        *p++ = static_cast<std::uint8_t>(i + 1);
        *p++ = d.DataLength;
        *p++ = d.DataType;
        *p++ = d.ObjID;
        *p++ = d.PropertyID;
        *p++ = d.ItemID;
        if (d.DataLength > 4) p = std::copy(d.ItemValue.begin(), d.ItemValue.end(), p);
    }
    auto crc = crc16(bytex::ByteView(out.data() + 1, size - 4));
    *p++ = static_cast<std::uint8_t>(crc >> 8);
    *p++ = static_cast<std::uint8_t>(crc);
    *p = kEndByte;
    return out;
}

bool FrameCheck(bytex::ByteView bytes) {
    if (bytes.size() < 4) return false;
    auto n = bytes.size();
    auto stored = static_cast<std::uint16_t>(bytes[n - 3] << 8 | bytes[n - 2]);
    return crc16(bytes.subspan(1, n - 4)) == stored;
}

namespace {

std::nullopt_t refuse() {
    // Decoder diagnostic: standard error, not the program log.
    std::fputs("Frames2Struct err\n", stderr);
    return std::nullopt;
}

}  // namespace

std::optional<FrameModel> Frames2Struct(bytex::ByteView bytes) {
    if (bytes.size() < kMinFrameSize || !FrameCheck(bytes)) return refuse();
    const auto n = bytes.size();
    FrameModel f;
    f.StartCode = bytes[0];
    f.Length = {bytes[1], bytes[2]};
    f.Version = {bytes[3], bytes[4]};
    f.HostID = bytes[5];
    f.TscID = {bytes[6], bytes[7], bytes[8], bytes[9]};
    f.IntersectionID = bytes[10];
    f.FrameIndex = bytes[11];
    f.FrameType = bytes[12];
    f.DataNum = bytes[13];
    const std::size_t itemsEnd = n - 3;  // the item area ends in front of the CRC
    std::size_t pos = 14;
    f.Data.reserve(f.DataNum);
    for (unsigned i = 0; i < f.DataNum; ++i) {
        if (pos + 6 > itemsEnd) return refuse();
        FrameData d;
        d.DataIndex = bytes[pos];
        d.DataLength = bytes[pos + 1];
        d.DataType = bytes[pos + 2];
        d.ObjID = bytes[pos + 3];
        d.PropertyID = bytes[pos + 4];
        d.ItemID = bytes[pos + 5];
        if (d.DataLength > 4) {
            std::size_t valueLen = d.DataLength - 4u;
            if (pos + 6 + valueLen > itemsEnd) return refuse();
            d.ItemValue.assign(bytes.begin() + pos + 6, bytes.begin() + pos + 6 + valueLen);
        }
        pos += d.DataLength + 2u;
        f.Data.push_back(std::move(d));
    }
    f.Crc = {bytes[n - 3], bytes[n - 2]};
    f.End = bytes[n - 1];
    return f;
}

}  // namespace quorvel::framex
