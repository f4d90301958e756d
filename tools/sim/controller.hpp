#pragma once
// One simulated controller: its object store, its running behaviour, and the answer to one
// request frame. Knows nothing of sockets or ptys.
#include <chrono>
#include <cstdint>
#include <optional>

#include "bytex/bytex.hpp"
#include "faults.hpp"
#include "intersection.hpp"
#include "signal/2017/framex/frame.hpp"
#include "store.hpp"

namespace quorvel::sim {

// The client reads 1024 bytes per read; a reply keeps room for a 0x55 0x55 preamble too.
inline constexpr std::size_t kMaxReplyOnWire = 1022;

struct Answer {
    bytex::Bytes frame;  // unescaped
    bool heartbeat = false;
};

class Controller {
  public:
    // `index` is the controller's position under --count; the seeders may vary by it.
    // `clockOffset` sets the controller clock apart from the computer's local time.
    Controller(int index, std::chrono::seconds clockOffset);

    // The answer to one unescaped request, or nothing when the controller stays silent (a frame
    // that fails its CRC test, an unknown frame type).
    std::optional<Answer> answer(bytex::ByteView request, const Faults& faults);

    Store& store() { return store_; }

  private:
    bytex::Bytes answerQuery(const framex::FrameModel& req, const Faults& faults);
    bytex::Bytes answerSet(const framex::FrameModel& req, const Faults& faults);

    Store store_;
    Intersection running_;
};

// The 16-byte heartbeat answer: same shape as the heartbeat request, frame type 0x70.
bytex::Bytes heartbeatReply(bytex::ByteView request);

}  // namespace quorvel::sim
