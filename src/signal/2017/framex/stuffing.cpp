#include "signal/2017/framex/stuffing.hpp"

#include "signal/2017/framex/frame.hpp"

namespace quorvel::framex {

bytex::Bytes escape(bytex::ByteView bytes, bool stuff) {
    bytex::Bytes out;
    if (bytes.empty()) return out;
    out.reserve(stuff ? bytes.size() * 2 : bytes.size());
    const std::size_t last = bytes.size() - 1;
    out.push_back(bytes[0]);
    for (std::size_t i = 1; i < last; ++i) {
        std::uint8_t b = bytes[i];
        if (stuff) {
            if (b == kEscapeByte || b == kEndByte || b == kStartByte) out.push_back(kEscapeByte);
            out.push_back(b);
        } else if (b == kEscapeByte) {
            // The escaped byte is copied whatever it is, even the last one.
            if (++i <= last) out.push_back(bytes[i]);
            if (i == last) return out;
        } else {
            out.push_back(b);
        }
    }
    if (last > 0) out.push_back(bytes[last]);
    return out;
}

}  // namespace quorvel::framex
