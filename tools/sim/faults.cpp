#include "faults.hpp"

#include <charconv>

#include "signal/2017/framex/stuffing.hpp"

namespace quorvel::sim {

bool Faults::matches(const std::vector<Key>& list, Key k) {
    for (const auto& r : list)
        if (r.type == k.type && r.obj == k.obj && (r.prop == 0 || r.prop == k.prop) &&
            (r.item == 0 || r.item == k.item))
            return true;
    return false;
}

bytex::Bytes Faults::onWire(bytex::ByteView reply, bool udp) const {
    bytex::Bytes frame(reply.begin(), reply.end());
    // The low CRC byte inverted can never match the frame again.
    if (corruptCrc && frame.size() >= 3) frame[frame.size() - 2] ^= 0xFF;
    bytex::Bytes wire;
    if (preamble) wire = {0x55, 0x55};
    auto stuffed = framex::escape(frame, true);
    wire.insert(wire.end(), stuffed.begin(), stuffed.end());
    if (udp && shortReplies) wire.resize(12, 0);
    return wire;
}

std::optional<Key> parseKey(std::string_view text) {
    std::uint8_t parts[4];
    for (int i = 0; i < 4; ++i) {
        unsigned v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc{} || v > 255 || end == text.data()) return std::nullopt;
        parts[i] = static_cast<std::uint8_t>(v);
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (i < 3) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty()) return std::nullopt;
    return Key{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace quorvel::sim
