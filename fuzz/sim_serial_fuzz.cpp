// Arbitrary bytes on the simulator's serial line, in arbitrary pieces, through its framer and
// on into the controller: every frame cut out runs from a start byte to an end byte that is not
// escaped, and what stays buffered is bounded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "signal/2017/framex/frame.hpp"
#include "signal/2017/framex/stuffing.hpp"
#include "sim/controller.hpp"
#include "sim/serial_framer.hpp"

namespace {

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "serial framer: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    sim::Faults faults;
    // Seeding costs more than many requests: one controller serves every input.
    static sim::Controller controller(0, std::chrono::seconds(0));
    bytex::Bytes input;
    // Pieces as reads deliver them: a length byte, then that many bytes.
    for (std::size_t at = 0; at < size;) {
        std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        input.insert(input.end(), data + at + 1, data + at + 1 + n);
        at += 1 + n;
        sim::takeSerialFrames(input, [&](bytex::ByteView frame) {
            require(frame.size() >= 2, "a frame shorter than its start and end bytes");
            require(frame.front() == framex::kStartByte, "a frame without its start byte");
            require(frame.back() == framex::kEndByte, "a frame without its end byte");
            (void)controller.answer(framex::escape(frame, false), faults);
        });
        require(input.empty() || input.front() == framex::kStartByte,
                "noise left in front of a frame");
        require(input.size() <= sim::kMaxSerialFrame + 255, "the buffer grows without bound");
    }
    return 0;
}
