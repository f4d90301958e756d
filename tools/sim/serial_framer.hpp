#pragma once
// Cuts the stuffed request frames out of what a serial line has delivered so far. Knows nothing
// of ports: the server feeds it what it reads.
#include <cstddef>
#include <functional>

#include "bytex/bytex.hpp"

namespace quorvel::sim {

// A serial frame that grows past this without an end byte is noise.
inline constexpr std::size_t kMaxSerialFrame = 4096;

// Frames run from a start byte to the first end byte that is not escaped; a frame may come in
// pieces, and bytes before a start byte are noise, as is a frame cut off by a new start byte.
// Hands every complete frame in `input` to `frame`, in order, and leaves in `input` only the
// start of a frame still arriving.
void takeSerialFrames(bytex::Bytes& input, const std::function<void(bytex::ByteView)>& frame);

}  // namespace quorvel::sim
